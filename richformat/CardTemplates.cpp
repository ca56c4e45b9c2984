// Card templates: splitting the input, the field values and rendering.

#include "richformat/CardTemplates.h"

#include <algorithm>

#include "SDK/StrFunctions.h"
#include "SDK/UnitLog.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/core/format.h"
#include "platform/core/stringlist.h"

namespace {

// Splits a card into an HTML template and a list of named values, then builds the page by scanning
// the template from left to right. Ordinary markup is copied, field tags are replaced by their
// values, and repeated or conditional blocks are put back in front of the unread text, so that the
// same loop handles the tags inside them. Handlers for values and lists must be attached between
// construction and Render. Limits on rows, expansion and output stop a card from growing without
// end. The e-mail link suffix is shared by all cards.
std::string g_emailSuffix;

// In the genitive, to follow a day number; January is at index 0.
const char* const kMonthNames[12] = {"Января", "Февраля", "Марта",    "Апреля",  "Мая",    "Июня",
                                     "Июля",   "Августа", "Сентября", "Октября", "Ноября", "Декабря"};

std::string ReplaceAll(std::string text, std::string_view what, std::string_view with)
{
    // An empty search text would match at every position without moving on, and the loop would not
    // end.
    if (what.empty())
        return text;
    // The result is built apart from the source, so inserted text is not searched again.
    std::string out;
    size_t from = 0;
    for (;;) {
        const size_t p = text.find(what, from);
        if (p == std::string::npos)
            break;
        out.append(text, from, p - from);
        out.append(with);
        from = p + what.size();
    }
    out.append(text, from, std::string::npos);
    return out;
}

// The value of a placeholder attribute: the text between NAME=" and the
// next double quote, found without regard to case.
std::string Attr(const std::string& tag, std::string_view name)
{
    std::string mark(name);
    mark += "=\"";
    return ExtractBetweenText(mark, "\"", tag);
}

// Asks for the name and "=" alone, so an attribute with an empty value counts as present, which
// Attr cannot tell from a missing one.
bool HasAttr(const std::string& tag, std::string_view name)
{
    std::string mark = Cp1251Upper(name);
    mark += '=';
    return Cp1251Upper(tag).find(mark) != std::string::npos;
}

// Quote, angle brackets and control characters of a link target or picture
// source percent-encoded, so the value cannot leave its attribute.
std::string EncodeAttr(std::string_view value)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : value) {
        // The unsigned value keeps the shift and the table index within 0 to 15. A double quote,
        // 0x22, becomes "%22". A "%" is left alone, so sequences already encoded stay as they are.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '<' || c == '>' || c < 0x20) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

// With lineBreaks a CR becomes a break tag and an LF is dropped, so a CR LF pair gives one break;
// otherwise both stay.
std::string EscapeHtml(std::string_view value, bool lineBreaks)
{
    std::string out;
    for (char c : value) {
        switch (c) {
        case '"': out += "&quot;"; break;
        case '>': out += "&gt;"; break;
        case '<': out += "&lt;"; break;
        case '&': out += "&amp;"; break;
        case '\r':
            if (lineBreaks)
                out += "<br>";
            else
                out += c;
            break;
        case '\n':
            if (!lineBreaks)
                out += c;
            break;
        default: out += c;
        }
    }
    return out;
}

// Empty parts are kept so that positions in two lists still match: "a||b" gives three parts, and
// an empty text gives one empty part.
std::vector<std::string> SplitBar(std::string_view text)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t p = text.find('|', from);
        parts.emplace_back(text.substr(from, p == std::string_view::npos ? std::string_view::npos : p - from));
        if (p == std::string_view::npos)
            break;
        from = p + 1;
    }
    return parts;
}

// Whether the text holds a format conversion ("%%" is none).
bool HasConversion(std::string_view text)
{
    // Stepping by two passes over a "%%" pair as a whole. In "5%% %d" the pair at 1 is skipped and
    // the "%" at 4 answers true. A single "%" at the end counts as a conversion too.
    for (size_t p = text.find('%'); p != std::string_view::npos; p = text.find('%', p + 2)) {
        if (p + 1 >= text.size() || text[p + 1] != '%')
            return true;
    }
    return false;
}

// The row body formatted with the row number: the number is given only to
// a body that has a place for it (the format raises on unused arguments),
// so a body with a placeholder of another type raises the format error.
std::string FormatRow(const std::string& body, int row)
{
    // A body without a conversion still goes through Format, so "%%" is treated alike in both
    // cases.
    return HasConversion(body) ? Format(body, row) : Format(body);
}

bool StartsWithText(std::string_view text, std::string_view prefix)
{
    // The length is tested first, so a text shorter than the prefix cannot match.
    return text.size() >= prefix.size() && Cp1251Lower(text.substr(0, prefix.size())) == Cp1251Lower(prefix);
}

}  // namespace

// Read anew for each e-mail field. The reference is to the shared string itself, so it shows later
// changes.
const std::string& SkinEmailLinkSuffix() { return g_emailSuffix; }
void SetSkinEmailLinkSuffix(std::string suffix) { g_emailSuffix = std::move(suffix); }

// LinkList puts the encoded address in place of __TAG_VALUE__.
std::string SkinCopyEmailSuffix()
{
    return W("&nbsp;<a href=\"?clipbrdcopy:__TAG_VALUE__\" ><img src=\"?res:QUOTE_COPY#1\" "
             "title=\"Копировать email\"></a>");
}

std::string SkinNoData() { return W("Нет Данных"); }

// Turns "05.03.2024" into "05 Марта 2024 г.". The month must be a number from 1 to 12; day and
// year are copied as they stand. Without two dots the answer is the no-data text.
std::string SkinDateText(std::string_view value)
{
    const size_t a = value.find('.');
    if (a == std::string_view::npos)
        return SkinNoData();
    const size_t b = value.find('.', a + 1);
    if (b == std::string_view::npos)
        return SkinNoData();
    int month = 0;
    if (!TryStrToInt(value.substr(a + 1, b - a - 1), month) || month < 1 || month > 12)
        return SkinNoData();
    std::string out(value.substr(0, a));
    out += ' ';
    out += W(kMonthNames[month - 1]);
    out += ' ';
    out += value.substr(b + 1);
    out += W(" г.");
    return out;
}

// ---------------------------------------------------------------- TDESkin

TDESkin::TDESkin(std::string_view input)
{
    const size_t edit = input.find("<edit ");
    // Without a value part the whole input is the template and the card has no fields.
    if (edit == std::string_view::npos) {
        Template = std::string(input);
        return;
    }
    Template = std::string(input.substr(0, edit));
    HasValues = true;
    std::string_view doc = input.substr(edit + 6);
    const size_t end = doc.find("</edit");
    if (end != std::string_view::npos)
        doc = doc.substr(0, end);
    ValueDocument = std::string(doc);
    size_t pos = 0;
    for (;;) {
        const size_t lt = doc.find('<', pos);
        if (lt == std::string_view::npos)
            break;
        const size_t gt = doc.find('>', lt + 1);
        if (gt == std::string_view::npos)
            break;
        const std::string_view name = doc.substr(lt + 1, gt - lt - 1);
        pos = gt + 1;
        // The closing tag must repeat the name exactly, case included, although SetValue then
        // stores the name in lower case.
        std::string closing = "</";
        closing += name;
        closing += '>';
        const size_t close = doc.find(closing, pos);
        // An element that is never closed is skipped, and the scan goes on right behind its
        // opening tag.
        if (close == std::string_view::npos)
            continue;
        // The value is kept raw, and tags inside it do not become fields because the scan jumps
        // past the closing tag. When a name comes twice the later value wins.
        SetValue(name, doc.substr(pos, close - pos));
        pos = close + closing.size();
    }
    Delete("html");
}

TDESkin::~TDESkin() = default;

// Names are stored in lower case, so an exact search finds a field only if the name is given that
// way.
int TDESkin::IndexOf(std::string_view name, bool exact) const
{
    const std::string key = exact ? std::string(name) : Cp1251Lower(name);
    for (size_t i = 0; i < Tags.size(); ++i)
        if (Tags[i]->Name == key)
            return int(i);
    return -1;
}

// Replaces the value of an existing field in place and otherwise appends, so a name occurs once
// and the fields keep their first order.
void TDESkin::SetValue(std::string_view name, std::string_view value)
{
    const int i = IndexOf(name, false);
    if (i >= 0) {
        Tags[size_t(i)]->Value = std::string(value);
        return;
    }
    auto tag = std::make_unique<TDEOneTag>();
    tag->Name = Cp1251Lower(name);
    tag->Value = std::string(value);
    Tags.push_back(std::move(tag));
}

// Gives the stored value without asking OnGetValue. A missing field and an empty one look the same
// here; IndexOf tells them apart.
std::string TDESkin::GetValue(std::string_view name) const
{
    const int i = IndexOf(name, false);
    return i >= 0 ? Tags[size_t(i)]->Value : std::string();
}

int TDESkin::GetInt(std::string_view name, int defaultValue) const
{
    const int i = IndexOf(name, false);
    int v = defaultValue;
    if (i >= 0 && TryStrToInt(Tags[size_t(i)]->Value, v))
        return v;
    // The default is returned by name because a failed conversion may have changed v.
    return defaultValue;
}

void TDESkin::Delete(std::string_view name)
{
    const int i = IndexOf(name, false);
    if (i >= 0)
        Tags.erase(Tags.begin() + i);
}

// The handler is asked only for fields that exist. Its answer goes out without escaping when it
// reports the field handled, so it must be ready HTML. If it changes the value without reporting
// that, the changed value is escaped.
std::string TDESkin::GetValueHtml(std::string_view name, bool lineBreaks)
{
    const int i = IndexOf(name, false);
    if (i < 0)
        return {};
    std::string value = Tags[size_t(i)]->Value;
    if (OnGetValue.Assigned()) {
        bool handled = false;
        OnGetValue(this, std::string(name), handled, value);
        if (handled)
            return value;
    }
    return EscapeHtml(value, lineBreaks);
}

// For link targets and picture sources, which the caller encodes itself, so nothing is escaped
// here. The handler works on a copy: a change it makes without reporting the field handled is
// dropped.
std::string TDESkin::SourceValue(std::string_view name)
{
    const int i = IndexOf(name, false);
    if (i < 0)
        return {};
    std::string value = Tags[size_t(i)]->Value;
    if (OnGetValue.Assigned()) {
        bool handled = false;
        std::string answered = value;
        OnGetValue(this, std::string(name), handled, answered);
        if (handled)
            return answered;
    }
    return value;
}

// Writes the fields in the form the constructor reads, leaving out empty ones. Values go in as
// stored.
std::string TDESkin::ValuesText() const
{
    std::string out = "<edit Version=\"1.0\">\r\n";
    for (const auto& t : Tags)
        if (!t->Value.empty()) {
            out += '<';
            out += t->Name;
            out += '>';
            out += t->Value;
            out += "</";
            out += t->Name;
            out += ">\r\n";
        }
    out += "</edit>\r\n";
    return out;
}

std::string TDESkin::LinkList(std::string_view name, std::string_view prefix, std::string_view suffix)
{
    const std::string value = SourceValue(name);
    std::string out;
    size_t from = 0;
    for (;;) {
        const size_t comma = value.find(',', from);
        const std::string piece(TrimBlanks(std::string_view(value).substr(
            from, comma == std::string::npos ? std::string::npos : comma - from)));
        // Blank pieces, as from doubled commas, give neither a link nor a separator.
        if (!piece.empty()) {
            std::string target = piece;
            // A prefix the value already carries, in whatever case, is not added twice.
            if (!prefix.empty() && !StartsWithText(piece, prefix)) {
                target = std::string(prefix);
                target += piece;
            }
            if (!out.empty())
                out += ", ";
            out += "<a href=\"";
            // The target sits inside an attribute and is percent-encoded, while the caption is
            // page text and is HTML-escaped; each needs its own form.
            out += EncodeAttr(target);
            out += "\" target=\"_blank\">";
            out += EscapeHtml(piece, true);
            out += "</a>";
            out += ReplaceAll(std::string(suffix), "__TAG_VALUE__", EncodeAttr(piece));
        }
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    return out;
}

// Decides whether a HIDEIFEMPTY block is dropped. With EMPTYVALUE="0" a stored "0" counts as
// empty, and so does a field the card does not have.
bool TDESkin::FieldEmpty(const std::string& tag) const
{
    const std::string name = Attr(tag, "TAGNAME");
    if (IndexOf(name, false) < 0)
        return true;
    const std::string value = GetValue(name);
    return value.empty() || value == Attr(tag, "EMPTYVALUE");
}

// Takes the text between the angle brackets and answers what goes in its place. Tags that are no
// field placeholder come back with their brackets, which is how ordinary markup passes through.
std::string TDESkin::ReplaceTag(const std::string& tag)
{
    const size_t blank = tag.find(' ');
    const std::string first = Cp1251Upper(tag.substr(0, blank));
    const std::string name = Attr(tag, "NAME");
    std::string unchanged = "<";
    unchanged += tag;
    unchanged += '>';
    // Inserts the stored value as it stands, markup included. Without a NAME the tag is ordinary
    // markup.
    if (first == "TEXT")
        return name.empty() ? unchanged : GetValue(name);
    if (first != "INPUT")
        return unchanged;
    const std::string type = Cp1251Upper(Attr(tag, "TYPE"));
    // EDITTYPE decides whether the value becomes a list of links or escaped text.
    if (type == "TEXT" || type == "TEXTAREA") {
        const std::string editType = Cp1251Lower(Attr(tag, "EDITTYPE"));
        if (editType == "href")
            return LinkList(name, "", "");
        if (editType == "email")
            return LinkList(name, "mailto:", SkinEmailLinkSuffix());
        if (editType == "phone")
            return LinkList(name, "callto:", "");
        return GetValueHtml(name, true);
    }
    if (type == "IMAGE") {
        std::string out = "<img src=\"";
        out += EncodeAttr(SourceValue(name));
        out += "\">";
        return out;
    }
    if (type == "SELECT_FROM_CAT" || type == "LIST") {
        // The list handler receives the stored value and may replace it with the text to show.
        std::string out = GetValue(name);
        OnListValue(this, name, out);
        return out;
    }
    // Whatever value is not empty ticks the box, "0" included.
    if (type == "CHECKBOX")
        return GetValue(name).empty() ? "<INPUT TYPE=\"checkbox\" disabled>"
                                      : "<INPUT TYPE=\"checkbox\" checked disabled>";
    if (type == "DATE" || type == "DATETIME" || type == "DATEJS") {
        const std::string v = GetValueHtml(name, false);
        return v.empty() ? SkinNoData() : SkinDateText(v);
    }
    if (type == "BUTTON") {
        const std::string editType = Attr(tag, "EDITTYPE");
        const std::string v = GetValueHtml(name, false);
        // Here the edit type is compared with regard to case. "date_str" holds a dotted date,
        // "date_int" a day number; other buttons leave nothing on the page.
        if (editType == "date_str")
            return v.empty() || v == "0" ? SkinNoData() : SkinDateText(v);
        if (editType == "date_int") {
            int day = 0;
            if (v.empty() || v == "0" || !TryStrToInt(v, day))
                return SkinNoData();
            // A day number the date conversion rejects with an exception shows as no data instead
            // of ending the rendering.
            try {
                return DateToStr(TDateTime(day));
            } catch (const std::exception&) {
                return SkinNoData();
            }
        }
        return {};
    }
    // A fixed mask: the field is not read, so neither its content nor its length shows.
    if (type == "PASSWORD")
        return "***********";
    if (type == "HIDDEN") {
        // A hidden field shows only when marked INWORDS, or when it has no EDITTYPE and its
        // FORMULA names another field, whose value is then shown.
        if (Cp1251Upper(Attr(tag, "TAGTYPE")) == "INWORDS")
            return GetValueHtml(name, false);
        if (HasAttr(tag, "EDITTYPE"))
            return {};
        const std::string formula = Attr(tag, "FORMULA");
        return formula.empty() ? std::string() : GetValueHtml(formula, false);
    }
    if (type == "SUBMIT")
        return {};
    if (type == "SELECT") {
        const std::string v = GetValueHtml(name, false);
        // The two lists run in parallel. VALUES="1|2" with OPTIONS="Yes|No" and the value 2 gives
        // "No". A value that is not listed, or has no option at its position, gives the no-data
        // text.
        const std::vector<std::string> values = SplitBar(Attr(tag, "VALUES"));
        const std::vector<std::string> options = SplitBar(Attr(tag, "OPTIONS"));
        for (size_t i = 0; i < values.size(); ++i)
            if (values[i] == v)
                return i < options.size() ? options[i] : SkinNoData();
        return SkinNoData();
    }
    return unchanged;
}

std::string TDESkin::ExpandMultiply(const std::string& tag, const std::string& body)
{
    const std::string name = Attr(tag, "NAME");
    const std::string multiplyType = Attr(tag, "MULTIPLYTYPE");
    const std::string element = multiplyType.empty() || Cp1251Lower(multiplyType) == "div" ? "div" : "tr";
    // The count is the index of the last row: a missing field gives 0 and so one row, and 2 gives
    // rows 0, 1 and 2.
    int n = GetInt(Format("count_%s", name), 0);
    const std::string lower = Cp1251Lower(name);
    // For these two names the count is the number of rows: 0 gives nothing at all and 2 gives rows
    // 0 and 1.
    if (lower == "coupon_period" || lower == "ofert_period") {
        if (n == 0)
            return {};
        n = n - 1;
    }
    // A forged count gives at most kSkinMaxRows rows.
    n = std::min(n, kSkinMaxRows - 1);
    // The limit above works on the last index, hence the minus one, since the loop includes n.
    std::string out;
    for (int i = 0; i <= n; ++i) {
        // Formatted first just for the check below, because field names may carry the row number:
        // "sum_%d" has to become "sum_0" before its value can be looked up.
        const std::string row = FormatRow(body, i);
        // A row whose mandatory field is empty is left out.
        bool skip = false;
        for (size_t lt = row.find('<'); lt != std::string::npos && !skip; lt = row.find('<', lt + 1)) {
            const size_t gt = row.find('>', lt);
            const std::string inner = row.substr(lt + 1, gt == std::string::npos ? std::string::npos : gt - lt - 1);
            if (inner.find("MANDATORY") != std::string::npos && GetValue(Attr(inner, "NAME")).empty())
                skip = true;
        }
        if (skip)
            continue;
        // The caption belongs to row 0 and is missing when that row is left out.
        if (i == 0)
            out += Attr(tag, "CAPTION");
        out += Format("<%s id=%s_%d>", element, name, i);
        // The visible line number starts at 1, while the number given to the format starts at 0.
        // It is put in before formatting and holds only digits, so it adds no conversion.
        out += FormatRow(ReplaceAll(body, "_curr_line_number_", std::to_string(i + 1)), i);
        out += "</";
        out += element;
        out += '>';
        // Tested after a row is added, so the text may pass the limit by one row.
        if (out.size() > kSkinMaxOutput)
            break;
    }
    out += "<input type=\"hidden\" disabled NAME=\"Multiply_border_";
    out += name;
    out += "\" VALUE=\"end\">";
    return out;
}

std::string TDESkin::Render()
{
    Truncated = false;
    // Without a template the page shows the values themselves as a text listing.
    if (Template.empty()) {
        std::string out = "<html><body><pre>";
        out += ValuesText();
        out += "</pre></body></html>";
        return out;
    }
    // A working copy, because putting blocks back rewrites it; Template stays intact for the next
    // call.
    std::string text = Template;
    size_t pos = 0;
    // Total size of all blocks put back in this call. It only grows, which bounds the work even
    // when blocks contain further blocks.
    size_t expanded = 0;
    std::string out;
    // Joins the block to the unread text and starts again at 0; what was already read is dropped.
    // On false the text is unchanged and the caller stops.
    auto putBack = [&](const std::string& block) {
        expanded += block.size();
        if (expanded > kSkinMaxExpansion)
            return false;
        text = block + text.substr(pos);
        pos = 0;
        return true;
    };
    while (pos < text.size()) {
        if (out.size() > kSkinMaxOutput) {
            Truncated = true;
            break;
        }
        const size_t lt = text.find('<', pos);
        if (lt == std::string::npos) {
            out.append(text, pos, std::string::npos);
            break;
        }
        out.append(text, pos, lt - pos);
        const size_t gt = text.find('>', lt + 1);
        const std::string tag =
            text.substr(lt + 1, gt == std::string::npos ? std::string::npos : gt - lt - 1);
        // A tag without a closing ">" takes the rest of the text and ends the scan.
        pos = gt == std::string::npos ? text.size() : gt + 1;
        // Block tags are recognised in upper case only, unlike field tags.
        if (tag.compare(0, 8, "MULTIPLY") == 0 || tag.compare(0, 11, "HIDEIFEMPTY") == 0) {
            const bool multiply = tag[0] == 'M';
            const std::string endMark = multiply ? "</MULTIPLY>" : "</HIDEIFEMPTY>";
            // The first end mark closes the block; if there is none, the block reaches to the end
            // of the text.
            const size_t end = text.find(endMark, pos);
            const std::string body =
                text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            pos = end == std::string::npos ? text.size() : end + endMark.size();
            if (!multiply && FieldEmpty(tag))
                continue;
            // A HIDEIFEMPTY body goes back unchanged once its field has a value, so its own
            // placeholders are filled on the next turns. A MULTIPLY body goes back as finished
            // rows.
            if (!putBack(multiply ? ExpandMultiply(tag, body) : body)) {
                Truncated = true;
                break;
            }
            continue;
        }
        // Replacements go straight to the output and not back into the text, so a tag inside a
        // field value is not expanded as a placeholder.
        out += ReplaceTag(tag);
    }
    // What was rendered up to the limit is still returned; Truncated tells the caller that it is
    // incomplete.
    if (Truncated)
        WriteLog("card template: rendering stopped at its size bound");
    return out;
}
