/*
 * Checks TStringList together with the cp1251 case folding it needs for searching and sorting, and
 * the two trimming functions. Most tests are tables: each row is loaded into a fresh list, read
 * out in another form and compared as a whole vector. Text, comma text and files are also taken
 * back in, since what one call writes the matching one must read. The later tests depend on order
 * within themselves, as each step edits the list the previous one left.
 */
#include "platform/core/stringlist.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/core/cp1251.h"

namespace {

using Items = std::vector<std::string>;

// Copies the items out so that one comparison covers both count and content, and a failure prints
// the two sequences.
Items ItemsOf(const TStringList& l)
{
    Items r;
    for (int i = 0; i < l.Count(); ++i)
        r.push_back(l[i]);
    return r;
}

// Adds items one at a time and not through a text format, so commas, quotes and empty strings go
// in unparsed.
void Fill(TStringList& l, const Items& items)
{
    l.Clear();
    for (const std::string& s : items)
        l.Add(s);
}

TEST(Cp1251Case, FoldsLatinAndCyrillic)
{
    struct Row {
        const char* name;
        std::string lower, upper;
    } rows[] = {
        {"empty", "", ""},
        {"latin", "abz", "ABZ"},
        {"first and last Russian", W("ая"), W("АЯ")},
        {"yo", W("ё"), W("Ё")},
        {"Ukrainian", W("іїєґ"), W("ІЇЄҐ")},
        {"digits and signs stay", "1-=\x98", "1-=\x98"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Cp1251Upper(r.lower), r.upper);
        EXPECT_EQ(Cp1251Lower(r.upper), r.lower);
        EXPECT_TRUE(Cp1251SameText(r.lower, r.upper));
    }
    EXPECT_LT(Cp1251CompareText("z", W("а")), 0);
    // In cp1251 the letter Ё lies outside the run from А to я, so comparing bytes would misplace
    // it. These two lines pin it between Е and Ж.
    EXPECT_LT(Cp1251CompareText(W("Е"), W("ё")), 0);
    EXPECT_LT(Cp1251CompareText(W("ё"), W("Ж")), 0);
    // Case is ignored, so "ab" is a prefix of the other text and the shorter one comes first.
    EXPECT_LT(Cp1251CompareText("ab", "AbC"), 0);
    EXPECT_FALSE(Cp1251SameText("a", "a "));
}

TEST(StringList, BoundsAndEditing)
{
    TStringList l;
    EXPECT_EQ(l.Count(), 0);
    EXPECT_THROW(l.Strings(0), EStringListError);
    EXPECT_THROW(l.Delete(0), EStringListError);
    // The highest index Insert takes is the count itself, which appends. On an empty list 0 is
    // fine and 1 throws.
    EXPECT_THROW(l.Insert(1, "x"), EStringListError);
    l.Insert(0, "b");      // into the empty list
    l.Insert(0, "a");      // first
    l.Insert(2, "c");      // past the last: append
    EXPECT_EQ(ItemsOf(l), (Items{"a", "b", "c"}));
    EXPECT_THROW(l.Strings(3), EStringListError);
    EXPECT_THROW(l.Strings(-1), EStringListError);
    // The last item goes first so that the other index still means the same item; "b" remains.
    l.Delete(2);
    l.Delete(0);
    EXPECT_EQ(ItemsOf(l), (Items{"b"}));
    EXPECT_EQ(l.IndexOf("B"), 0);
    l.SetCaseSensitive(true);
    EXPECT_EQ(l.IndexOf("B"), -1);
}

TEST(StringList, TextSplitsOnAnyLineBreak)
{
    // Any break ends an item, and writing gives each item a CRLF. A final break therefore opens no
    // extra item: "a\r\n\r\n" is "a" and one empty line, and "a" alone comes back as "a\r\n".
    struct Row {
        const char* name;
        std::string text;
        Items items;
        std::string back;
    } rows[] = {
        {"empty", "", {}, ""},
        {"one line no break", "a", {"a"}, "a\r\n"},
        {"only CRLF", "\r\n", {""}, "\r\n"},
        {"CR, LF, CRLF", "a\rb\nc\r\nd", {"a", "b", "c", "d"}, "a\r\nb\r\nc\r\nd\r\n"},
        {"LF CR is two breaks", "a\n\rb", {"a", "", "b"}, "a\r\n\r\nb\r\n"},
        {"trailing empty line", "a\r\n\r\n", {"a", ""}, "a\r\n\r\n"},
        {"cp1251 bytes kept", W("Привет\r\nмир"), {W("Привет"), W("мир")},
         W("Привет\r\nмир\r\n")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TStringList l;
        l.SetText(r.text);
        EXPECT_EQ(ItemsOf(l), r.items);
        EXPECT_EQ(l.Text(), r.back);
    }
}

TEST(StringList, CommaTextRoundTrips)
{
    // An empty list gives "", so a single empty item has to be written as a quoted empty string to
    // stay distinct. An item with a blank, comma or quote is quoted and its inner quotes are
    // doubled: say "hi" becomes "say ""hi""".
    struct Row {
        const char* name;
        Items items;
        std::string comma;
    } rows[] = {
        {"empty list", {}, ""},
        {"one empty item", {""}, "\"\""},
        {"plain", {"a", "b"}, "a,b"},
        {"empty in middle", {"a", "", "b"}, "a,,b"},
        {"blank", {"a b"}, "\"a b\""},
        {"comma", {"a,b", "c"}, "\"a,b\",c"},
        {"quote", {"say \"hi\""}, "\"say \"\"hi\"\"\""},
        {"only quote", {"\""}, "\"\"\"\""},
        {"empty last", {"a", ""}, "a,"},
        {"Cyrillic with blank", {W("Иван Петров"), W("Ёж")}, W("\"Иван Петров\",Ёж")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TStringList l;
        Fill(l, r.items);
        EXPECT_EQ(l.CommaText(), r.comma);
        TStringList back;
        back.SetCommaText(l.CommaText());
        EXPECT_EQ(ItemsOf(back), r.items);
    }
}

TEST(StringList, CommaTextParsing)
{
    // Input that CommaText itself would not write, but SetCommaText has to accept. The NUL row
    // passes its length, 6, because a string built from the literal alone would already stop at
    // the NUL.
    struct Row {
        const char* name;
        std::string comma;
        Items items;
    } rows[] = {
        {"blanks only", "   ", {}},
        {"blank separates", "a b", {"a", "b"}},
        {"blanks around delimiters", " a , b ", {"a", "b"}},
        {"unterminated quote", "\"a,b", {"a,b"}},
        {"text after closing quote", "\"a\"b", {"a", "b"}},
        {"NUL ends the text", std::string("a,b\0,c", 6), {"a", "b"}},
        {"semicolon delimiter untouched", "a;b", {"a;b"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TStringList l;
        l.SetCommaText(r.comma);
        EXPECT_EQ(ItemsOf(l), r.items);
    }
    TStringList l;
    // Changing the delimiter does not stop blanks from separating: "d e" still gives two items,
    // and writing joins them with ';'.
    l.SetDelimiter(';');
    l.SetDelimitedText("a;\"b;c\";d e");
    EXPECT_EQ(ItemsOf(l), (Items{"a", "b;c", "d", "e"}));
    EXPECT_EQ(l.DelimitedText(), "a;\"b;c\";d;e");
}

TEST(StringList, NamesAndValues)
{
    TStringList l;
    // The name ends at the first '=', so "Key=a=b" has the value "a=b". A line without '=' has
    // neither name nor value, and the last line needs no break.
    l.SetText("Key=a=b\r\nnovalue\r\n=empty name\r\nkey2=\r\nKEY=second");
    struct Row {
        const char* name;
        int index;
        std::string names, fromIndex;
    } rows[] = {
        {"first, '=' in value", 0, "Key", "a=b"},
        {"no separator", 1, "", ""},
        {"empty name", 2, "", "empty name"},
        {"empty value", 3, "key2", ""},
        {"last", 4, "KEY", "second"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(l.Names(r.index), r.names);
        EXPECT_EQ(l.ValueFromIndex(r.index), r.fromIndex);
    }
    EXPECT_THROW(l.Names(5), EStringListError);
    EXPECT_EQ(l.Values("key"), "a=b");  // first match, any case
    // An absent name answers "" just as "key2=" does, so Values alone cannot tell the two apart.
    EXPECT_EQ(l.Values("absent"), "");
    // Replaces the whole first matching line, including the caller's spelling of the name:
    // "Key=a=b" becomes "KEY=x=y".
    l.SetValues("KEY", "x=y");
    EXPECT_EQ(l[0], "KEY=x=y");
    l.SetValues("new", "1");
    EXPECT_EQ(l[l.Count() - 1], "new=1");
    l.SetValues("key", "");  // deletes the first
    // With the first line gone the next match is "KEY=second"; "key2=" is not one, because the
    // whole name is compared.
    EXPECT_EQ(l.Values("key"), "second");
    EXPECT_EQ(l.IndexOfName("novalue"), -1);
}

TEST(StringList, SortedFindAndDuplicates)
{
    TStringList l;
    l.SetSorted(true);
    int idx = -1;
    // On a miss Find still sets the index, to the place where the key would go: 0 in an empty
    // list.
    EXPECT_FALSE(l.Find("a", idx));
    EXPECT_EQ(idx, 0);
    for (const char* s : {"banana", "Apple", "cherry"})
        l.Add(s);
    l.Add(W("яблоко"));
    l.Add(W("Ёлка"));
    l.Add(W("ель"));
    l.Add(W("жук"));
    EXPECT_EQ(ItemsOf(l), (Items{"Apple", "banana", "cherry", W("ель"), W("Ёлка"), W("жук"),
                                 W("яблоко")}));
    // For a miss the index is the insertion point: "c" sorts after "banana" and before "cherry",
    // so 2, and a key past the end gives the count, 7.
    struct Row {
        const char* name;
        std::string key;
        bool found;
        int index;
    } rows[] = {
        {"before first", "0", false, 0},
        {"first other case", "APPLE", true, 0},
        {"Cyrillic other case", W("ЁЛКА"), true, 4},
        {"last", W("ЯБЛОКО"), true, 6},
        {"past the end", W("яя"), false, 7},
        {"between", "c", false, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        int i = -1;
        EXPECT_EQ(l.Find(r.key, i), r.found);
        EXPECT_EQ(i, r.index);
        EXPECT_EQ(l.IndexOf(r.key), r.found ? r.index : -1);
    }
    // A sorted list chooses the position itself; a caller's index could break the order that Find
    // relies on.
    EXPECT_THROW(l.Insert(0, "x"), EStringListError);
    EXPECT_EQ(l.Add("apple"), 0);  // dupIgnore: the existing one
    EXPECT_EQ(l.Count(), 7);
    l.SetDuplicates(dupError);
    EXPECT_THROW(l.Add("BANANA"), EStringListError);
    l.SetDuplicates(dupAccept);
    // The new item lands before its equal "banana", at the first matching position.
    EXPECT_EQ(l.Add("BANANA"), 1);
    EXPECT_EQ(l.Count(), 8);
}

// Gets positions in the list, not strings. The sizes are cast before subtracting because an
// unsigned 1 - 3 would wrap instead of giving the negative result that puts the shorter item
// first.
int ByLength(TStringList* l, int a, int b)
{
    return static_cast<int>(l->Strings(a).size()) - static_cast<int>(l->Strings(b).size());
}

TEST(StringList, CustomSortKeepsObjectsAndFiresOnce)
{
    struct TWatch {
        void Changed(TObject*) { ++changes; }
        int changes = 0;
    } w;
    TStringList l;
    // These live on the stack, so the list must only refer to them and not free them.
    TObject o1, o2;
    l.AddObject("ccc", &o1);
    l.AddObject("a", &o2);
    l.Add("bb");
    // Attached after the three additions so that they do not count.
    l.OnChange = TNotifyEvent(&w, &TWatch::Changed);
    l.CustomSort(&ByLength);
    EXPECT_EQ(ItemsOf(l), (Items{"a", "bb", "ccc"}));
    // Each object has to travel with its string: "ccc" went from index 0 to 2 and took o1 along.
    EXPECT_EQ(l.Objects(0), &o2);
    EXPECT_EQ(l.Objects(2), &o1);
    EXPECT_EQ(w.changes, 1);
    l.SetText("x\r\ny");
    // Replacing the content drops three items and adds two, yet it raises a single event.
    EXPECT_EQ(w.changes, 2);
    l.Clear();
    l.Clear();  // nothing to clear: no event
    EXPECT_EQ(w.changes, 3);
}

TEST(StringList, FilesKeepBytes)
{
    char dir[] = "/tmp/sltestXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/list.txt";
    TStringList l;
    l.Add(W("Строка"));
    l.Add("");
    l.Add("last");
    ASSERT_TRUE(l.SaveToFile(path));
    std::ifstream f(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, W("Строка") + "\r\n\r\nlast\r\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    TStringList back;
    ASSERT_TRUE(back.LoadFromFile(path));
    EXPECT_EQ(ItemsOf(back), ItemsOf(l));
    back.Add("kept");
    // A failed load must leave the list as it was: three loaded items plus "kept" make 4.
    EXPECT_FALSE(back.LoadFromFile(std::string(dir) + "/missing"));
    EXPECT_EQ(back.Count(), 4);
    EXPECT_FALSE(l.SaveToFile(std::string(dir) + "/no/such/folder"));
    // rmdir removes only an empty folder, so the file has to go first.
    unlink(path.c_str());
    rmdir(dir);
}

}  // namespace

TEST(Trim, BlanksAndControls)
{
    struct Row {
        const char* text;
        const char* blanks;    // TrimBlanks
        const char* controls;  // TrimControls
    };
    // TrimBlanks takes blanks and tabs but leaves line breaks, while TrimControls takes every
    // character up to the blank. The last row guards against signed comparison: where char is
    // signed, \xC0 is negative and would look smaller than a blank.
    const Row rows[] = {
        {"", "", ""},
        {"  \t ", "", ""},
        {" a b ", "a b", "a b"},
        {"\tkey\t", "key", "key"},
        {"\r\nvalue\r\n", "\r\nvalue\r\n", "value"},
        {" \x01x\x1f ", "\x01x\x1f", "x"},
        {"\xC0\xFF", "\xC0\xFF", "\xC0\xFF"},  // letters above the ASCII range stay
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(TrimBlanks(r.text), r.blanks);
        EXPECT_EQ(TrimControls(r.text), r.controls);
    }
}
