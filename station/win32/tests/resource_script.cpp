/*
 * Reads a dialog resource script and checks it against the dialog table. ReadDefines collects
 * numeric #define values from a header. ParseScript tokenizes the script, and Parser then walks
 * the tokens into a Script: the code page, the language, the icon, a DIALOGEX with its CONTROL
 * lines, and VERSIONINFO blocks, which are skipped. CompareWithTemplate checks the dialog fields,
 * then pairs controls by position with the table's entries, and returns one readable line for each
 * difference; an empty result means the script and the table agree.
 */
#include "resource_script.h"

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <strings.h>

namespace station {
namespace rc {

namespace {

// Names of the window, dialog and control styles the script may use, with the values
// the station's table is written in. The zero styles are the left-aligned text and
// plain push button defaults.
const std::map<std::string, uint32_t>& StyleNames()
{
    using namespace style;
    // The table is built once, on the first call. These lookups are case-sensitive, unlike the
    // keyword matching in IsName.
    static const std::map<std::string, uint32_t> names = {
        {"WS_CHILD", kChild},
        {"WS_VISIBLE", kVisible},
        {"WS_BORDER", kBorder},
        {"WS_VSCROLL", kVScroll},
        {"WS_HSCROLL", kHScroll},
        {"WS_GROUP", kGroup},
        {"WS_TABSTOP", kTabStop},
        {"WS_POPUP", kPopup},
        {"WS_CAPTION", kCaption},
        {"WS_SYSMENU", kSysMenu},
        {"DS_MODALFRAME", kModalFrame},
        {"DS_SETFONT", kSetFont},
        {"DS_FIXEDSYS", kFixedSys},
        {"WS_EX_APPWINDOW", kExAppWindow},
        {"BS_DEFPUSHBUTTON", kDefPushButton},
        {"BS_PUSHBUTTON", 0},
        {"ES_LEFT", 0},
        {"ES_CENTER", kEditCenter},
        {"ES_MULTILINE", kEditMultiline},
        {"ES_AUTOHSCROLL", kEditAutoHScroll},
        {"ES_READONLY", kEditReadOnly},
        {"CBS_DROPDOWN", kComboDropDown},
        {"SS_LEFT", 0},
    };
    return names;
}

const std::map<std::string, long>& LanguageNames()
{
    // Primary and sub-language values, which Run packs into one language id.
    static const std::map<std::string, long> names = {
        {"LANG_NEUTRAL", 0x00},       {"LANG_CHINESE", 0x04},    {"LANG_ENGLISH", 0x09},
        {"SUBLANG_NEUTRAL", 0x00},    {"SUBLANG_DEFAULT", 0x01}, {"SUBLANG_CHINESE_SIMPLIFIED", 0x02},
        {"SUBLANG_ENGLISH_US", 0x01},
    };
    return names;
}

enum class TokenKind { kName, kNumber, kString, kComma, kBar, kCodePage };

struct Token {
    TokenKind kind;
    std::string text;  // names and strings
    long number = 0;   // numbers and code pages
    int line = 0;
};

bool ParseNumber(const std::string& text, long& value)
{
    // Only text that starts with a digit can be a number. strtol with base 0 reads 0x as hex, a
    // leading 0 as octal and anything else as decimal.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 0);
    while (*end == 'L' || *end == 'l' || *end == 'U' || *end == 'u') ++end;
    return *end == '\0';
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A string of the script from its opening quote: C escapes (\xHH and octal give bytes)
// and a doubled quote for a quote.
bool ReadString(const std::string& text, size_t& at, std::string& out, std::string& error)
{
    // This steps over the opening quote.
    ++at;
    while (at < text.size()) {
        char c = text[at++];
        if (c == '"') {
            // A doubled quote inside a string stands for one quote character.
            if (at < text.size() && text[at] == '"') {
                out += '"';
                ++at;
                continue;
            }
            return true;
        }
        // A raw newline before the closing quote counts as an unterminated string.
        if (c == '\n') break;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (at >= text.size()) break;
        char e = text[at++];
        switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'a': out += '\a'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'x': {
            int value = 0;
            int digits = 0;
            // At most two hex digits are read, so "\x414" gives the byte 0x41 followed by the
            // character '4'.
            while (digits < 2 && at < text.size() && HexDigit(text[at]) >= 0)
                value = value * 16 + HexDigit(text[at++]), ++digits;
            if (digits == 0) {
                error = "\\x without hex digits";
                return false;
            }
            out += static_cast<char>(value);
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                int value = e - '0';
                // At most three octal digits are read, so "\101" gives the byte 65.
                for (int digits = 1; digits < 3 && at < text.size() && text[at] >= '0' && text[at] <= '7'; ++digits)
                    value = value * 8 + (text[at++] - '0');
                out += static_cast<char>(value);
            } else {
                error = std::string("unknown escape \\") + e;
                return false;
            }
        }
    }
    error = "unterminated string";
    return false;
}

bool Tokenize(const std::string& text, std::vector<Token>& tokens, std::string& error)
{
    int line = 1;
    size_t at = 0;
    bool lineStart = true;
    while (at < text.size()) {
        char c = text[at];
        if (c == '\n') {
            ++line;
            ++at;
            lineStart = true;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++at;
            continue;
        }
        if (text.compare(at, 2, "//") == 0) {
            // The newline is left in place so that the next pass counts the line.
            at = text.find('\n', at);
            if (at == std::string::npos) at = text.size();
            continue;
        }
        if (text.compare(at, 2, "/*") == 0) {
            size_t end = text.find("*/", at + 2);
            if (end == std::string::npos) {
                error = "unterminated comment";
                return false;
            }
            // Newlines inside a block comment still count toward the line number.
            for (size_t i = at; i < end; ++i) line += text[i] == '\n';
            at = end + 2;
            continue;
        }
        // A '#' counts as a directive only as the first non-space character of a line, so #include
        // and #define lines vanish here.
        if (c == '#' && lineStart) {
            size_t end = text.find('\n', at);
            std::string directive = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            const std::string pragma = "#pragma code_page(";
            if (directive.compare(0, pragma.size(), pragma) == 0) {
                Token token{TokenKind::kCodePage, "", std::atol(directive.c_str() + pragma.size()), line};
                tokens.push_back(token);
            }
            at = end == std::string::npos ? text.size() : end;
            continue;
        }
        lineStart = false;
        if (c == ',') {
            tokens.push_back({TokenKind::kComma, ",", 0, line});
            ++at;
        } else if (c == '|') {
            tokens.push_back({TokenKind::kBar, "|", 0, line});
            ++at;
        } else if (c == '"') {
            Token token{TokenKind::kString, "", 0, line};
            if (!ReadString(text, at, token.text, error)) {
                error = "line " + std::to_string(line) + ": " + error;
                return false;
            }
            tokens.push_back(token);
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            size_t end = at;
            while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
                ++end;
            Token token{TokenKind::kName, text.substr(at, end - at), 0, line};
            if (ParseNumber(token.text, token.number)) token.kind = TokenKind::kNumber;
            tokens.push_back(token);
            at = end;
        } else {
            // Any other character, such as '-' or '{', stops tokenizing with an error.
            error = "line " + std::to_string(line) + ": unexpected character '" + std::string(1, c) + "'";
            return false;
        }
    }
    return true;
}

class Parser {
public:
    Parser(const std::vector<Token>& tokens, const Symbols& symbols) : m_tokens(tokens), m_symbols(symbols) {}

    bool Run(Script& script, std::string& error)
    {
        while (m_at < m_tokens.size()) {
            const Token& token = m_tokens[m_at];
            if (token.kind == TokenKind::kCodePage) {
                script.codePage = static_cast<int>(token.number);
                ++m_at;
            } else if (IsName(token, "LANGUAGE")) {
                ++m_at;
                long primary = 0;
                long sub = 0;
                if (!Language(primary) || !Comma() || !Language(sub)) return Fail(error, "LANGUAGE");
                // For example, LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED gives (2 << 10) | 4 =
                // 0x0804.
                script.languageId = static_cast<uint16_t>((sub << 10) | primary);
            } else if (m_at + 1 < m_tokens.size() && IsName(m_tokens[m_at + 1], "ICON")) {
                if (!Id(script.iconId)) return Fail(error, "icon id");
                // This steps over the ICON keyword.
                ++m_at;
                if (!String(script.iconFile)) return Fail(error, "icon file");
            } else if (m_at + 1 < m_tokens.size() && IsName(m_tokens[m_at + 1], "DIALOGEX")) {
                if (!Dialog(script)) return Fail(error, "DIALOGEX");
            } else if (m_at + 1 < m_tokens.size() && IsName(m_tokens[m_at + 1], "VERSIONINFO")) {
                if (!SkipBlock()) return Fail(error, "VERSIONINFO");
            } else {
                return Fail(error, "unknown statement");
            }
        }
        return true;
    }

private:
    static bool IsName(const Token& token, const char* name)
    {
        // Keywords match without regard to case.
        return token.kind == TokenKind::kName && strcasecmp(token.text.c_str(), name) == 0;
    }

    bool Fail(std::string& error, const std::string& what)
    {
        // The error reports the line of the failing token, or the last line when the tokens ran
        // out. m_detail adds the cause that a lower-level step recorded.
        int line = m_at < m_tokens.size() ? m_tokens[m_at].line : (m_tokens.empty() ? 0 : m_tokens.back().line);
        error = "line " + std::to_string(line) + ": cannot read " + what +
                (m_detail.empty() ? "" : " (" + m_detail + ")");
        return false;
    }

    bool Comma()
    {
        if (m_at >= m_tokens.size() || m_tokens[m_at].kind != TokenKind::kComma) return false;
        ++m_at;
        return true;
    }

    bool Number(int& value)
    {
        if (m_at >= m_tokens.size() || m_tokens[m_at].kind != TokenKind::kNumber) return false;
        // The long value is narrowed to int.
        value = static_cast<int>(m_tokens[m_at++].number);
        return true;
    }

    bool String(std::string& value)
    {
        if (m_at >= m_tokens.size() || m_tokens[m_at].kind != TokenKind::kString) return false;
        value = m_tokens[m_at++].text;
        return true;
    }

    // An id is either a number or a name from the header symbols; any other name fails and is
    // recorded in m_detail.
    bool Id(long& value)
    {
        if (m_at >= m_tokens.size()) return false;
        const Token& token = m_tokens[m_at];
        if (token.kind == TokenKind::kNumber) {
            value = token.number;
        } else if (token.kind == TokenKind::kName && m_symbols.count(token.text)) {
            value = m_symbols.at(token.text);
        } else {
            m_detail = "unknown id " + token.text;
            return false;
        }
        ++m_at;
        return true;
    }

    bool Language(long& value)
    {
        if (m_at >= m_tokens.size()) return false;
        const Token& token = m_tokens[m_at];
        if (token.kind == TokenKind::kNumber) {
            value = token.number;
        } else if (token.kind == TokenKind::kName && LanguageNames().count(token.text)) {
            value = LanguageNames().at(token.text);
        } else {
            m_detail = "unknown language " + token.text;
            return false;
        }
        ++m_at;
        return true;
    }

    // NAME | NAME | number ...
    bool StyleExpression(uint32_t& value)
    {
        // The operands are ORed together, and numbers are taken as they stand: "WS_CHILD |
        // WS_VISIBLE | 0x80" sets all three. Any token other than a bar after an operand ends the
        // expression successfully and is left for the caller.
        value = 0;
        for (;;) {
            if (m_at >= m_tokens.size()) return false;
            const Token& token = m_tokens[m_at];
            if (token.kind == TokenKind::kNumber) {
                value |= static_cast<uint32_t>(token.number);
            } else if (token.kind == TokenKind::kName && StyleNames().count(token.text)) {
                value |= StyleNames().at(token.text);
            } else {
                m_detail = "unknown style " + token.text;
                return false;
            }
            ++m_at;
            if (m_at >= m_tokens.size() || m_tokens[m_at].kind != TokenKind::kBar) return true;
            ++m_at;
        }
    }

    // The expected form is: id DIALOGEX x, y, width, height, then options up to BEGIN, then
    // CONTROL lines up to END.
    bool Dialog(Script& script)
    {
        if (!Id(script.dialogId)) return false;
        // Run has already seen this keyword as the next token.
        ++m_at;  // DIALOGEX
        if (!Number(script.x) || !Comma() || !Number(script.y) || !Comma() || !Number(script.width) || !Comma() ||
            !Number(script.height))
            return false;
        // Options may come in any order, and a repeated option overwrites the earlier one.
        while (m_at < m_tokens.size() && !IsName(m_tokens[m_at], "BEGIN")) {
            const Token& option = m_tokens[m_at++];
            if (IsName(option, "STYLE")) {
                if (!StyleExpression(script.style)) return false;
            } else if (IsName(option, "EXSTYLE")) {
                if (!StyleExpression(script.exStyle)) return false;
            } else if (IsName(option, "CAPTION")) {
                if (!String(script.caption)) return false;
            } else if (IsName(option, "FONT")) {
                if (!Number(script.fontPoints) || !Comma() || !String(script.fontFace)) return false;
                // Any numbers after the font face are read and thrown away.
                int ignored = 0;  // weight, italic, character set
                while (Comma())
                    if (!Number(ignored)) return false;
            } else {
                m_detail = "dialog option " + option.text;
                return false;
            }
        }
        if (m_at >= m_tokens.size()) return false;
        ++m_at;  // BEGIN
        while (m_at < m_tokens.size() && !IsName(m_tokens[m_at], "END")) {
            if (!IsName(m_tokens[m_at], "CONTROL")) {
                m_detail = "only CONTROL statements: " + m_tokens[m_at].text;
                return false;
            }
            ++m_at;
            Control control;
            // Exactly eight fields are read, with no extended style. A trailing extra field fails
            // on the next pass, because its comma is not a CONTROL.
            if (!String(control.text) || !Comma() || !Id(control.id) || !Comma() || !String(control.windowClass) ||
                !Comma() || !StyleExpression(control.style) || !Comma() || !Number(control.x) || !Comma() ||
                !Number(control.y) || !Comma() || !Number(control.width) || !Comma() || !Number(control.height))
                return false;
            script.controls.push_back(control);
        }
        if (m_at >= m_tokens.size()) return false;
        ++m_at;  // END
        return true;
    }

    // Tokens are consumed from the statement's id through the END that closes the first BEGIN, and
    // nested blocks are counted along the way.
    bool SkipBlock()
    {
        int depth = 0;
        while (m_at < m_tokens.size()) {
            const Token& token = m_tokens[m_at++];
            if (IsName(token, "BEGIN")) ++depth;
            if (IsName(token, "END") && --depth == 0) return true;
        }
        return false;
    }

    const std::vector<Token>& m_tokens;
    const Symbols& m_symbols;
    size_t m_at = 0;
    std::string m_detail;
};

// This gives the class names a script uses for each table kind; CompareWithTemplate compares them
// without regard to case.
const char* ClassOf(ControlKind kind)
{
    switch (kind) {
    case ControlKind::kPushButton: return "Button";
    case ControlKind::kEdit: return "Edit";
    case ControlKind::kStatic: return "Static";
    case ControlKind::kComboBox: return "ComboBox";
    }
    return "";
}

std::string Hex(uint32_t value)
{
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

// T needs == and <<. Each mismatch is recorded as "what: script has X, table has Y".
template <typename T>
void Expect(std::vector<std::string>& differences, const std::string& what, const T& script, const T& table)
{
    if (script == table) return;
    std::ostringstream out;
    out << what << ": script has " << script << ", table has " << table;
    differences.push_back(out.str());
}

void ExpectStyle(std::vector<std::string>& differences, const std::string& what, uint32_t script, uint32_t table)
{
    // Style bits are easier to compare when shown in hex.
    if (script != table) differences.push_back(what + ": script has " + Hex(script) + ", table has " + Hex(table));
}

}  // namespace

// Only lines whose first three words are "#define", a name and a number are taken: "#define IDC_OK
// 1001" maps IDC_OK to 1001. A value in parentheses or "# define" with a space is skipped, and a
// later definition of the same name overwrites an earlier one.
Symbols ReadDefines(const std::string& headerText)
{
    Symbols symbols;
    std::istringstream lines(headerText);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string directive, name, value;
        long number = 0;
        if (words >> directive >> name >> value && directive == "#define" && ParseNumber(value, number))
            symbols[name] = number;
    }
    return symbols;
}

bool ParseScript(const std::string& scriptText, const Symbols& symbols, Script& script, std::string& error)
{
    std::vector<Token> tokens;
    if (!Tokenize(scriptText, tokens, error)) return false;
    // The script is reset only after tokenizing succeeds. A failed parse leaves whatever fields
    // were read up to that point.
    script = Script();
    return Parser(tokens, symbols).Run(script, error);
}

std::vector<std::string> CompareWithTemplate(const Script& script, const DialogTemplate& table)
{
    std::vector<std::string> differences;
    Expect(differences, "dialog id", script.dialogId, static_cast<long>(table.id));
    Expect(differences, "caption", script.caption, std::string(table.caption));
    Expect(differences, "dialog width", script.width, table.width);
    Expect(differences, "dialog height", script.height, table.height);
    Expect(differences, "font face", script.fontFace, std::string(table.fontFace));
    Expect(differences, "font points", script.fontPoints, table.fontPoints);
    ExpectStyle(differences, "dialog style", script.style, table.style);
    ExpectStyle(differences, "dialog extended style", script.exStyle, table.exStyle);
    // The language is passed through the style check so that it also prints in hex.
    ExpectStyle(differences, "language", script.languageId, table.languageId);
    // Controls are paired by position, so one inserted or missing control makes every later pair
    // differ on top of this count line.
    Expect(differences, "number of controls", script.controls.size(), table.controls.size());

    for (size_t i = 0; i < script.controls.size() && i < table.controls.size(); ++i) {
        const Control& control = script.controls[i];
        const ControlTemplate& entry = table.controls[i];
        // Each label uses the table's id, which stays meaningful even when the script's id is the
        // one that differs.
        std::string where = "control " + std::to_string(i) + " (table id " + std::to_string(entry.id) + ") ";
        Expect(differences, where + "id", control.id, static_cast<long>(entry.id));
        if (strcasecmp(control.windowClass.c_str(), ClassOf(entry.kind)) != 0)
            differences.push_back(where + "class: script has " + control.windowClass + ", table has " +
                                  ClassOf(entry.kind));
        Expect(differences, where + "text", control.text, std::string(entry.text));
        Expect(differences, where + "x", control.x, entry.x);
        Expect(differences, where + "y", control.y, entry.y);
        Expect(differences, where + "width", control.width, entry.width);
        Expect(differences, where + "height", control.height, entry.height);
        ExpectStyle(differences, where + "style", control.style, entry.style);
    }
    return differences;
}

}  // namespace rc
}  // namespace station
