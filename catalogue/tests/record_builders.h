// Builders of the catalogue's update records and messages, for the tests of
// the store, the receiver and the end-to-end path through the server.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "catalogue/CatalogStore.h"

namespace kyvcat_test {

// Little-endian 32-bit words, as the records carry their numbers.
inline void PutInt(std::string& s, int32_t v)
{
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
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

}  // namespace kyvcat_test
