// Jet dialect and Jet text rules over SQLite: statement translation, script
// splitting, case-insensitive comparison and LIKE for windows-1251 text.
#include "platform/localdb/localdb.h"

#include <algorithm>
#include <cctype>

namespace localdb {
namespace {

// The text keeps its quotes or brackets, so joining the tokens of an unedited list gives back the
// statement byte for byte. Later steps rewrite or clear a text but never erase a token, which
// keeps stored indexes valid; a cleared token keeps its kind.
struct TToken {
    enum Kind { Blank, Word, Literal, Ident, Other } kind;
    std::string text;
};

// Digits are word characters, so the 10 of "TOP 10" is a Word, which the TOP check relies on.
// Bytes from 0x80 up count too, so a Cyrillic name stays one token.
bool IsWordChar(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

// Splits SQL into blanks, words, 'literals', [identifiers] / "identifiers"
// and single punctuation characters. An unterminated literal runs to the end.
std::vector<TToken> Tokenize(std::string_view sql) {
    std::vector<TToken> out;
    size_t i = 0;
    while (i < sql.size()) {
        unsigned char c = static_cast<unsigned char>(sql[i]);
        size_t j = i + 1;
        TToken::Kind kind = TToken::Other;
        if (std::isspace(c)) {
            while (j < sql.size() && std::isspace(static_cast<unsigned char>(sql[j]))) ++j;
            kind = TToken::Blank;
        } else if (IsWordChar(c)) {
            while (j < sql.size() && IsWordChar(static_cast<unsigned char>(sql[j]))) ++j;
            kind = TToken::Word;
        } else if (c == '\'' || c == '"' || c == '[' || c == '`') {
            const char close = c == '[' ? ']' : static_cast<char>(c);
            for (;;) {
                while (j < sql.size() && sql[j] != close) ++j;
                if (j >= sql.size()) break;
                ++j;
                // Two closing quotes in a row stand for one inside the text, so 'it''s' stays a
                // single token. Brackets have no such form and end at the first "]".
                if (c != '[' && j < sql.size() && sql[j] == close) { ++j; continue; }  // doubled quote
                break;
            }
            kind = c == '\'' ? TToken::Literal : TToken::Ident;
        }
        out.push_back({kind, std::string(sql.substr(i, j - i))});
        i = j;
    }
    return out;
}

std::string Upper(std::string_view s) {
    std::string r(s);
    for (char& ch : r) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return r;
}

// The second argument must already be upper case. Testing the kind keeps a quoted 'top' or a
// bracketed [TOP] from being taken for the keyword.
bool IsWord(const TToken& t, const char* upper) { return t.kind == TToken::Word && Upper(t.text) == upper; }

// Index of the next non-blank token at or after i (size when none).
size_t NextSig(const std::vector<TToken>& t, size_t i) {
    while (i < t.size() && t[i].kind == TToken::Blank) ++i;
    return i;
}

// Drops the "(n)" or "(n, m)" after a type word, if there is one.
void DropSize(std::vector<TToken>& t, size_t after) {
    size_t k = NextSig(t, after);
    if (k >= t.size() || t[k].text != "(") return;
    size_t e = k;
    while (e < t.size() && t[e].text != ")") ++e;
    // Without a closing parenthesis nothing is cleared.
    if (e >= t.size()) return;
    for (size_t x = after; x <= e; ++x) t[x].text.clear();
}

// Maps the column types of a CREATE TABLE or ALTER TABLE statement. A type
// is a word whose previous significant token is a column name that itself
// follows "(", "," or ADD/COLUMN, so columns named like types stay.
void MapTypes(std::vector<TToken>& t) {
    // Holds the positions of the non-blank tokens, so neighbours can be checked without regard to
    // spacing. In "(Text TEXT(50), n LONG)" the first Text follows "(" directly and is kept as a
    // name; TEXT has the name Text and then "(" before it, so it is mapped.
    std::vector<size_t> sig;
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i].kind != TToken::Blank) sig.push_back(i);
    for (size_t s = 2; s < sig.size(); ++s) {
        // This reference stays valid through DropSize, which clears texts but never resizes the
        // vector.
        TToken& w = t[sig[s]];
        const TToken& name = t[sig[s - 1]];
        const TToken& before = t[sig[s - 2]];
        if (w.kind != TToken::Word) continue;
        if (name.kind != TToken::Word && name.kind != TToken::Ident) continue;
        if (!(before.text == "(" || before.text == "," || IsWord(before, "ADD") || IsWord(before, "COLUMN")))
            continue;
        const std::string u = Upper(w.text);
        if (u == "MEMO" || u == "VARCHAR" || u == "TEXT" || u == "CHAR" || u == "LONGTEXT" || u == "NVARCHAR") {
            // NOCASE is the name under which the connection registers its own Latin and Cyrillic
            // collation, so comparisons and indexes on the column ignore case in both alphabets.
            w.text = "TEXT COLLATE NOCASE";
            DropSize(t, sig[s] + 1);
        } else if (u == "BYTE" || u == "TINYINT" || u == "SMALLINT" || u == "SHORT" || u == "LONG" ||
                   u == "INTEGER" || u == "INT" || u == "BIT" || u == "YESNO") {
            w.text = "INTEGER";
        } else if (u == "LONGBINARY" || u == "BLOB" || u == "IMAGE" || u == "BINARY" || u == "VARBINARY") {
            w.text = "BLOB";
            DropSize(t, sig[s] + 1);
        } else if (u == "COUNTER" || u == "AUTOINCREMENT") {
            // SQLite accepts AUTOINCREMENT only on an INTEGER PRIMARY KEY column, so the key
            // clause has to come with the type.
            w.text = "INTEGER PRIMARY KEY AUTOINCREMENT";
            DropSize(t, sig[s] + 1);
            // A "PRIMARY KEY" written after the counter is already said.
            size_t a = NextSig(t, sig[s] + 1);
            if (a < t.size() && IsWord(t[a], "PRIMARY")) {
                size_t b = NextSig(t, a + 1);
                if (b < t.size() && IsWord(t[b], "KEY")) t[a].text.clear(), t[b].text.clear();
            }
        }
    }
}

}  // namespace

std::string TranslateJetSql(std::string_view sql) {
    std::vector<TToken> t = Tokenize(sql);
    size_t first = NextSig(t, 0);
    std::string limit;
    // Types are mapped only in table definitions; elsewhere a word such as TEXT or LONG may be an
    // ordinary name.
    if (first < t.size() && (IsWord(t[first], "CREATE") || IsWord(t[first], "ALTER"))) {
        size_t second = NextSig(t, first + 1);
        if (second < t.size() && IsWord(t[second], "TABLE")) MapTypes(t);
    }
    for (size_t i = 0; i < t.size(); ++i) {
        if (IsWord(t[i], "WITH")) {
            size_t k = NextSig(t, i + 1);
            if (k < t.size() && IsWord(t[k], "PRIMARY")) {
                // The primary index of Jet is a unique index here.
                for (size_t x = i; x <= k; ++x) t[x].text.clear();
                if (i > 0 && t[i - 1].kind == TToken::Blank) t[i - 1].text.clear();
                // "CREATE INDEX pk ON t (id) WITH PRIMARY" becomes "CREATE UNIQUE INDEX pk ON t
                // (id)". If UNIQUE is already written, it is the second word instead of INDEX, and
                // nothing is added.
                size_t second = NextSig(t, first + 1);
                if (IsWord(t[first], "CREATE") && second < t.size() && IsWord(t[second], "INDEX"))
                    t[second].text = "UNIQUE " + t[second].text;
            }
        }
        // SELECT [DISTINCT] TOP n of the statement itself (not of a subquery).
        if (limit.empty() && i == first && IsWord(t[i], "SELECT")) {
            size_t k = NextSig(t, i + 1);
            if (k < t.size() && (IsWord(t[k], "DISTINCT") || IsWord(t[k], "DISTINCTROW"))) {
                if (IsWord(t[k], "DISTINCTROW")) t[k].text = "DISTINCT";
                k = NextSig(t, k + 1);
            }
            if (k < t.size() && IsWord(t[k], "TOP")) {
                size_t n = NextSig(t, k + 1);
                // A number must follow, so a column that happens to be called TOP is left alone.
                if (n < t.size() && t[n].kind == TToken::Word &&
                    std::all_of(t[n].text.begin(), t[n].text.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
                    // SQLite takes the row limit at the end of the statement, so the number is
                    // kept until the text is joined: "SELECT TOP 5 a FROM t;" becomes "SELECT a
                    // FROM t LIMIT 5".
                    limit = t[n].text;
                    for (size_t x = k; x <= n; ++x) t[x].text.clear();
                    if (n + 1 < t.size() && t[n + 1].kind == TToken::Blank) t[n + 1].text.clear();
                }
            }
        }
    }
    std::string out;
    for (const TToken& tok : t) out += tok.text;
    if (!limit.empty()) {
        // A semicolon left here would end the statement before LIMIT and turn the clause into a
        // second one.
        while (!out.empty() && (std::isspace(static_cast<unsigned char>(out.back())) || out.back() == ';'))
            out.pop_back();
        out += " LIMIT " + limit;
    }
    return out;
}

// Walks the script once, cutting at semicolons outside literals; a ";" or "//" within quotes is
// plain text. Blank pieces are dropped, and the last statement needs no semicolon.
std::vector<std::string> SplitScript(std::string_view script) {
    std::vector<std::string> out;
    std::string cur;
    bool in_literal = false;
    auto flush = [&] {
        size_t b = cur.find_first_not_of(" \t\r\n\xA0");
        size_t e = cur.find_last_not_of(" \t\r\n\xA0");
        if (b != std::string::npos) out.push_back(cur.substr(b, e - b + 1));
        cur.clear();
    };
    for (size_t i = 0; i < script.size(); ++i) {
        char c = script[i];
        if (in_literal) {
            cur += c;
            if (c == '\'') in_literal = false;  // a doubled quote reopens at once
            continue;
        }
        if (c == '\'') {
            in_literal = true;
            cur += c;
        } else if (c == '/' && i + 1 < script.size() && script[i + 1] == '/') {
            while (i < script.size() && script[i] != '\n') ++i;
            // The blank keeps the words on either side of the comment apart, since the line end is
            // consumed with it.
            cur += ' ';
        } else if (c == ';') {
            flush();
        } else if (c == '\t' || c == '\n' || c == '\r' || c == '\xA0') {
            // The no-break space 0xA0 must become a plain one: the tokenizer counts bytes from
            // 0x80 up as word characters and would glue it to the next word.
            cur += ' ';
        } else {
            cur += c;
        }
    }
    flush();
    return out;
}

// Gives the upper-case form of a windows-1251 letter and leaves other bytes alone, independent of
// the process locale. Folding a folded byte changes nothing, and no result exceeds 0xDF.
unsigned char FoldCp1251(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
    // The Cyrillic small letters а to я lie exactly 0x20 above their capitals: 0xE0 becomes 0xC0.
    if (c >= 0xE0) return static_cast<unsigned char>(c - 0x20);
    switch (c) {
        case 0xB8: return 0xA8;  // ё
        case 0x90: return 0x80;
        case 0x83: return 0x81;
        case 0x9A: return 0x8A;
        case 0x9C: return 0x8C;
        case 0x9D: return 0x8D;
        case 0x9E: return 0x8E;
        case 0x9F: return 0x8F;
        case 0xA2: return 0xA1;
        case 0xB3: return 0xB2;
        case 0xB4: return 0xA5;
        case 0xBA: return 0xAA;
        case 0xBF: return 0xAF;
        case 0xBC: return 0xA3;
        case 0xBE: return 0xBD;
        default: return c;
    }
}

namespace {

// Matches one pattern element starting at p against character c; advances
// p past the element. Answers false for a mismatch.
bool MatchOne(std::string_view pat, size_t& p, unsigned char c) {
    // The caller must ensure p is inside the pattern. p moves even on a mismatch, so JetLike
    // passes a copy.
    unsigned char pc = static_cast<unsigned char>(pat[p]);
    if (pc == '?' || pc == '_') { ++p; return true; }
    if (pc == '#') { ++p; return c >= '0' && c <= '9'; }
    if (pc == '[') {
        size_t e = pat.find(']', p + 2 <= pat.size() ? p + 2 : pat.size());  // "[]]" holds a bracket
        if (e == std::string_view::npos) { ++p; return c == '['; }  // no set: a literal bracket
        size_t q = p + 1;
        bool negate = false;
        // In "[!]" nothing follows the mark before the bracket, so "!" is then an ordinary member.
        if (pat[q] == '!' && q + 1 < e) { negate = true; ++q; }
        bool hit = false;
        const unsigned char fc = FoldCp1251(c);
        while (q < e) {
            unsigned char lo = static_cast<unsigned char>(pat[q]);
            // A range needs its upper end inside the set; in "[a-]" the hyphen is a member of its
            // own.
            if (q + 2 < e && pat[q + 1] == '-') {
                unsigned char hi = static_cast<unsigned char>(pat[q + 2]);
                // The folded test lets "[a-c]" accept B, which lies outside the range by raw byte
                // value.
                if ((c >= lo && c <= hi) || (fc >= FoldCp1251(lo) && fc <= FoldCp1251(hi))) hit = true;
                q += 3;
            } else {
                if (FoldCp1251(lo) == fc) hit = true;
                ++q;
            }
        }
        p = e + 1;
        // A negated set turns the result round: "[!0-9]" against 7 has a hit, so it fails.
        return hit != negate;
    }
    ++p;
    return FoldCp1251(pc) == FoldCp1251(c);
}

}  // namespace

// The whole text must match. Only the latest star is remembered: on a mismatch it takes one more
// character and matching resumes after it. For "abcbd" and "*bd", the try at the first b fails on
// c, the star grows to "abc", and "bd" then fits.
bool JetLike(std::string_view text, std::string_view pat) {
    size_t t = 0, p = 0;
    size_t star_p = std::string_view::npos, star_t = 0;
    while (t < text.size()) {
        if (p < pat.size() && (pat[p] == '*' || pat[p] == '%')) {
            // The star starts out matching nothing; star_t marks where the text after it begins.
            star_p = ++p;
            star_t = t;
            continue;
        }
        size_t q = p;
        if (p < pat.size() && MatchOne(pat, q, static_cast<unsigned char>(text[t]))) {
            p = q;
            ++t;
            continue;
        }
        // With no star passed there is no other way to line up the text.
        if (star_p == std::string_view::npos) return false;
        p = star_p;
        t = ++star_t;
    }
    while (p < pat.size() && (pat[p] == '*' || pat[p] == '%')) ++p;
    // Once the text is used up, only trailing stars may remain, so an empty text matches "*" but
    // not "?".
    return p == pat.size();
}

// Doubling leaves a free odd key after each letter: Е is 394, Ё 395 and Ж 396. Keys stay below
// 0x200, where the SQLite collation's NextKey starts its values for characters outside
// windows-1251.
unsigned SortKeyCp1251(unsigned char c) {
    const unsigned char f = FoldCp1251(c);
    return f == 0xA8 ? 0xC5u * 2 + 1 : f * 2u;  // Ё sorts right after Е
}

// Uses the same keys as the SQLite collation, so the two must change together or sorting here and
// in the database will differ. When one text is a prefix of the other, the shorter comes first.
int CompareNoCase(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned x = SortKeyCp1251(static_cast<unsigned char>(a[i]));
        const unsigned y = SortKeyCp1251(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace localdb
