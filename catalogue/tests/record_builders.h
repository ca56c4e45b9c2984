// Builders of the catalogue's update records and messages, for the tests of
// the store, the receiver and the end-to-end path through the server.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/CatalogStore.h"
#include "protocol/wire.h"

namespace kyvcat_test {

// Little-endian 32-bit words, as the records carry their numbers.
inline void PutInt(std::string& s, int32_t v)
{
    kyv_put_u32(s, static_cast<uint32_t>(v));
}

inline std::string Words(std::initializer_list<uint32_t> words)
{
    std::string s;
    for (uint32_t w : words)
        PutInt(s, static_cast<int32_t>(w));
    return s;
}

// One record: operation, table, 16-bit body length, body.
inline std::string Rec(int op, int table, const std::string& body)
{
    std::string s;
    s.push_back(static_cast<char>(op));
    s.push_back(static_cast<char>(table));
    s.push_back(static_cast<char>(body.size() & 0xFF));
    s.push_back(static_cast<char>((body.size() >> 8) & 0xFF));
    return s + body;
}

inline std::string CatRec(int op, int id, const std::string& name = "", const std::string& content = "")
{
    std::string b;
    PutInt(b, id);
    if (op != kStoreOpDel) {
        PutInt(b, 0);
        PutInt(b, static_cast<int32_t>(name.size()));
        PutInt(b, static_cast<int32_t>(content.size()));
        b += name + content;
    }
    return Rec(op, kStoreTableCatalog, b);
}

inline std::string ElRec(int op, int cat, int id, const std::string& name = "", const std::string& content = "")
{
    std::string b;
    PutInt(b, id);
    PutInt(b, cat);
    if (op != kStoreOpDel) {
        PutInt(b, static_cast<int32_t>(name.size()));
        PutInt(b, static_cast<int32_t>(content.size()));
        b += name + content;
    }
    return Rec(op, kStoreTableElement, b);
}

inline std::string LinkRec(int op, int cat1, int el1, int cat2, int el2, int tag)
{
    std::string b;
    for (int v : {el1, cat1, el2, cat2, tag})
        PutInt(b, v);
    return Rec(op, kStoreTableLink, b);
}

// The title word of catalogue messages (class 40, format 0x0101), plus the
// 16 header bytes of the full-catalogue type.
inline std::string Msg(int type, const std::string& records)
{
    std::string s;
    PutInt(s, (40 << 24) | 0x0101);
    if (type == kStoreFullCatalogMsgType)
        s.append(16, '\0');
    return s + records;
}

// A catalogue message of the users' cards (catalogue 2, "<name>" in the
// content) as the network's web side sends it: title word, the element
// records, and the padding the server's walk wants after the last record.
inline std::string CardsMessage(const std::vector<std::pair<int, std::string>>& cards)
{
    std::string records;
    for (const auto& [id, name] : cards)
        records += ElRec(kStoreOpAdd, 2, id, name, "<name>" + name + "</name>");
    return Msg(0, records) + std::string(24, '\0');
}

// Writes the store's pending records as the catalogue receiver does, inside
// one update of the bridge: a record that fails leaves the pending list and
// the next one takes its index. Appends the error text and the
// database-failure mark of each failed record (a WriteRecord whose answer
// and ok flag disagree counts as failed, with a text saying so). False when
// the update did not commit.
inline bool WritePendingRecords(TStoreCatalogClient& store, std::vector<std::string>& errors,
                                std::vector<bool>& dbErrors)
{
    TADOSimpleBridge* bridge = store.Bridge();
    bridge->BeginUpdate();
    for (int i = 0; i < static_cast<int>(store.Pending().size());) {
        bool ok = false;
        std::string error;
        const bool written = store.WriteRecord(i, ok, error) != nullptr;
        if (written != ok) {
            errors.push_back("WriteRecord answered " + std::string(written ? "a record" : "none") + " with ok " +
                             (ok ? "true" : "false"));
            dbErrors.push_back(false);
        }
        if (written) {
            ++i;
            continue;
        }
        errors.push_back(error);
        dbErrors.push_back(store.LastWriteDbError());
    }
    return bridge->EndUpdate();
}

}  // namespace kyvcat_test
