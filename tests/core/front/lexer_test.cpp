// The scan dispatcher over the byte sequences where recognisers compete.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lexsyntax.h"
#include "reductiontrace.h"

namespace {

// Every token of the text, whitespace and comments included, as
// "kind:text" separated by spaces; an unrecognised byte ends the list with
// "BAD@offset".
std::string scanAll(const std::string& text) {
    nyLexSyntax p;
    ReductionTrace listener;
    // The length is passed separately from the pointer, so a NUL inside the text reaches the
    // scanner as an ordinary byte instead of ending it.
    SourceCursor c{text.data(), int(text.size()), 0, 0, 0, 0};
    p.cursor = &c;
    p.listener = &listener;
    std::string out;
    int offset = 0;
    for (;;) {
        // A value that no expected list contains, reset for each token, so the check below can
        // tell whether the scanner wrote a kind at the end of the text.
        int kind = -7;
        // The result steers the loop: zero is the end of the text, a negative value is a byte no
        // recogniser accepts, and a positive value is the token's length in bytes.
        int len = p.scanToken(offset, kind);
        if (len == 0) {
            EXPECT_EQ(kind, -7) << "the end of the text leaves the kind untouched";
            break;
        }
        // One space goes before each entry but the first. A blank token therefore shows as two
        // spaces after "14:", its own and the separator, which the tables must spell out.
        if (!out.empty()) out += ' ';
        if (len < 0) {
            out += "BAD@" + std::to_string(offset);
            // The listener is new for each call and the loop stops at the first bad byte, so the
            // count must be exactly one.
            EXPECT_EQ(listener.badChars, 1);
            break;
        }
        out += std::to_string(kind) + ":" + traceEscape(text.data() + offset, len);
        offset += len;
    }
    // Locals are destroyed in reverse order, so the listener and the cursor go before the scanner;
    // clearing both pointers keeps its destructor from seeing dead objects.
    p.listener = nullptr;
    p.cursor = nullptr;
    return out;
}

// The text is a C string and ends at its first NUL, so inputs with a NUL inside need their own
// test with an explicit length.
struct LexCase {
    const char* text;
    const char* tokens;
};

// Each table below is instantiated under its own prefix, and googletest numbers the rows from
// zero, as in Numbers/LexerTable.Scans/3. Inserting a row renumbers those after it.
class LexerTable : public ::testing::TestWithParam<LexCase> {};

TEST_P(LexerTable, Scans) {
    const LexCase& c = GetParam();
    EXPECT_EQ(scanAll(c.text), c.tokens) << "text: " << c.text;
}

// A dot after digits joins the number only when a digit or an f follows: "12.f" is one token, but
// "1.x" gives 1, dot and x. In "1..5" the first dot stands alone and the second starts .5.
// Hexadecimal needs a lower-case x and at least one digit; otherwise the 0 is an integer and the
// rest a name.
const LexCase kNumbers[] = {
    {"0xFF", "51:0xFF"},
    {"0XFF", "54:0 55:XFF"},
    {"0x", "54:0 55:x"},
    {"0xg1", "54:0 55:xg1"},
    {"0x1fz", "51:0x1f 55:z"},
    {"12L", "53:12L"},
    {"12l", "53:12l"},
    {"12", "54:12"},
    {"007", "54:007"},
    {"1.5f", "52:1.5f"},
    {"1.5F", "52:1.5F"},
    {"12.f", "52:12.f"},
    {".5f", "52:.5f"},
    {".5", "52:.5"},
    {".25", "52:.25"},
    {".25x", "52:.25 55:x"},
    {".", "76:."},
    {".x", "76:. 55:x"},
    {"a.b.c", "55:a 76:. 55:b 76:. 55:c"},
    {"a[0].b", "55:a 81:[ 54:0 82:] 76:. 55:b"},
    {"1..5", "54:1 76:. 52:.5"},
    {"x=.25;", "55:x 75:= 52:.25 83:;"},
    {"1.5", "52:1.5"},
    {"1.5x", "52:1.5 55:x"},
    {"1.fx", "52:1.f 55:x"},
    {"1.x", "54:1 76:. 55:x"},
    {"1.", "54:1 76:."},
    {"1.5L", "52:1.5 55:L"},
    {"a.b", "55:a 76:. 55:b"},
};
INSTANTIATE_TEST_SUITE_P(Numbers, LexerTable, ::testing::ValuesIn(kNumbers));

// A keyword counts only when no name character follows, so "if(" splits but "if_" is a name. Where
// one keyword begins another the longer wins, as with synchronized_read. No name can start with @,
// so "@Declarex" is a bad byte at 0 rather than a name.
const LexCase kWords[] = {
    {"if", "26:if"},
    {"if(", "26:if 77:("},
    {"if_", "55:if_"},
    {"iffy", "55:iffy"},
    {"do_it", "55:do_it"},
    {"_x9", "55:_x9"},
    {"If", "55:If"},
    {"synchronized_read", "46:synchronized_read"},
    {"synchronized_write", "47:synchronized_write"},
    {"synchronized", "48:synchronized"},
    {"synchronizedx", "55:synchronizedx"},
    {"synchronized_readx", "55:synchronized_readx"},
    {"finally", "44:finally"},
    {"final", "45:final"},
    {"finals", "55:finals"},
    {"@Declare", "49:@Declare"},
    {"@Declare(", "49:@Declare 77:("},
    {"@Declarex", "BAD@0"},
    {"@", "BAD@0"},
    {"import cdecl stdcall fastcall pascal operator",
     "15:import 14:  16:cdecl 14:  17:stdcall 14:  18:fastcall 14:  19:pascal 14:  20:operator"},
    {"for while do try catch break continue default",
     "21:for 14:  22:while 14:  23:do 14:  24:try 14:  25:catch 14:  27:break 14:  28:continue 14:  29:default"},
    {"interface class package static const throw switch case else return new",
     "30:interface 14:  31:class 14:  32:package 14:  33:static 14:  34:const 14:  35:throw 14:  36:switch 14:  "
     "37:case 14:  38:else 14:  39:return 14:  40:new"},
    {"include using require override", "41:include 14:  42:using 14:  43:require 14:  50:override"},
};
INSTANTIATE_TEST_SUITE_P(Words, LexerTable, ::testing::ValuesIn(kWords));

const LexCase kComments[] = {
    {"/**/", "58:/**/"},
    {"/* a */x", "58:/* a */ 55:x"},
    {"/*/", "74:/ 74:* 74:/"},
    {"/*/x*/", "58:/*/x*/"},
    {"/* a /* b */ c */", "58:/* a /* b */ 14:  55:c 14:  74:* 74:/"},
    {"/* open", "74:/ 74:* 14:  55:open"},
    {"// c\nx", "58:// c\\n 55:x"},
    {"//\n", "58://\\n"},
    // A line comment on the last line of a text is a comment even without the newline.
    {"x // last", "55:x 14:  58:// last"},
    {"//", "58://"},
    {"a /= b / c", "55:a 14:  59:/= 14:  55:b 14:  74:/ 14:  55:c"},
};
INSTANTIATE_TEST_SUITE_P(Comments, LexerTable, ::testing::ValuesIn(kComments));

// The longest operator wins at each position. There is no token for ">>", so it comes out as two
// of kind 70, while "<<" is a single 66.
const LexCase kOperators[] = {
    {"a>>=b", "55:a 59:>>= 55:b"},
    {"a>>b", "55:a 70:> 70:> 55:b"},
    {"a<<=b", "55:a 59:<<= 55:b"},
    {"<<<", "66:<< 69:<"},
    {"&&=", "61:&& 75:="},
    {"|= ^= &= %= /= *= -= +=", "59:|= 14:  59:^= 14:  59:&= 14:  59:%= 14:  59:/= 14:  59:*= 14:  59:-= 14:  59:+="},
    {"|| | ^ &", "60:|| 14:  62:| 14:  63:^ 14:  64:&"},
    {"== != = !", "65:== 14:  65:!= 14:  75:= 14:  72:!"},
    {">= <= < >", "67:>= 14:  68:<= 14:  69:< 14:  70:>"},
    {"++ -- + - ~", "71:++ 14:  71:-- 14:  73:+ 14:  73:- 14:  72:~"},
    {"+++", "71:++ 73:+"},
    {"* % / ", "74:* 14:  74:% 14:  74:/ 14: "},
    {"?:.()", "57:? 56:: 76:. 77:( 78:)"},
    {"{}[];,", "79:{ 80:} 81:[ 82:] 83:; 84:,"},
};
INSTANTIATE_TEST_SUITE_P(Operators, LexerTable, ::testing::ValuesIn(kOperators));

// Strings may span lines, and character literals may hold more than one character. A literal
// without its closing quote is reported at the opening quote, not at the end of the text.
const LexCase kLiterals[] = {
    {"\"\"", "85:\"\""},
    {"\"ab\"", "85:\"ab\""},
    {"\"a\nb\"", "85:\"a\\nb\""},
    {"\"a\\\"b\"", "85:\"a\\\"b\""},
    {"\"a\\\"", "85:\"a\\\""},  // a backslash before the last byte cannot escape it
    {"\"abc", "BAD@0"},
    {"\"", "BAD@0"},
    {"'x'", "86:'x'"},
    {"'ab'", "86:'ab'"},
    {"'\\''", "86:'\\''"},
    {"'", "BAD@0"},
    {"\"\xC3\xA9\"", "85:\"\xC3\xA9\""},
    {"/* \xC3\xA9 */", "58:/* \xC3\xA9 */"},
    {"\"a\" \"b\"", "85:\"a\" 14:  85:\"b\""},
};
INSTANTIATE_TEST_SUITE_P(Literals, LexerTable, ::testing::ValuesIn(kLiterals));

// Control bytes such as 0x01 and 0x1f join a whitespace run, but 0x7f does not. Bytes from 0x80 up
// are accepted inside strings and comments, not on their own.
const LexCase kBytes[] = {
    {"", ""},
    {"\t\r\n x", "14:\\t\\r\\n  55:x"},
    {"\x01\x1f", "14:\\x01\\x1f"},
    {"\xC3", "BAD@0"},
    {"a\xC3", "55:a BAD@1"},
    {"\x7f", "BAD@0"},
    {"\x80", "BAD@0"},
    {"#", "BAD@0"},
    {"$", "BAD@0"},
    {"`", "BAD@0"},
    {"\\", "BAD@0"},
};
INSTANTIATE_TEST_SUITE_P(Bytes, LexerTable, ::testing::ValuesIn(kBytes));

TEST(Lexer, NulByteIsUnrecognised) {
    EXPECT_EQ(scanAll(std::string("a\0", 2)), "55:a BAD@1");
    // A NUL keeps the comment from being recognised although its closing mark follows, so its
    // opening falls back to operators and scanning stops at offset 3.
    EXPECT_EQ(scanAll(std::string("/* \0 */", 7)), "74:/ 74:* 14:  BAD@3");
    EXPECT_EQ(scanAll(std::string("// a\0b\n", 7)), "74:/ 74:/ 14:  55:a BAD@4");
}

TEST(Lexer, NeverReadsPastTheLength) {
    // The text continues in memory, but only the first bytes belong to it.
    const std::string memory = "ifx 0x1f \"abc\"";
    EXPECT_EQ(scanAll(memory.substr(0, 2)), "26:if");
    nyLexSyntax p;
    ReductionTrace listener;
    struct Case {
        int length;
        const char* tokens;
    } cases[] = {{2, "26:if"}, {6, "55:ifx 14:  54:0 55:x"}, {11, "55:ifx 14:  51:0x1f 14:  BAD@9"}};
    for (const Case& c : cases) {
        SourceCursor cur{memory.data(), c.length, 0, 0, 0, 0};
        p.cursor = &cur;
        p.listener = &listener;
        std::string out;
        int offset = 0, kind = 0, len;
        while ((len = p.scanToken(offset, kind)) != 0) {
            if (!out.empty()) out += ' ';
            if (len < 0) {
                out += "BAD@" + std::to_string(offset);
                break;
            }
            out += std::to_string(kind) + ":" + memory.substr(size_t(offset), size_t(len));
            offset += len;
        }
        EXPECT_EQ(out, c.tokens) << "length " << c.length;
    }
    p.listener = nullptr;
}

// Lines and columns of the tokens that enter the buffer: a line break inside
// a string or a character literal starts a new line, names and operators
// only move the column.
TEST(Lexer, TokensStartWhereTheTextBeforeThemEnds) {
    nyLexSyntax p;
    ReductionTrace t;
    EXPECT_TRUE(t.run(p, std::string("abc = \"x\ny\" + 'q\n';\n  long_name_1 >>= 0x1f;")));
    std::string positions;
    for (const ReductionTrace::Token& k : t.tokens)
        positions += std::to_string(k.line) + ":" + std::to_string(k.column) + " ";
    EXPECT_EQ(positions, "0:0 0:4 0:6 1:3 1:5 2:1 3:2 3:14 3:18 3:22 3:23 ");
}

// Whitespace of every shape between tokens: each token's line and column
// are those its offset has in the text (line breaks before it counted, the
// column from the last of them).
TEST(Lexer, WhitespaceMovesLineAndColumnAsTheTextSays) {
    const char* const texts[] = {
        "a b  c\td",
        "a\nb\n\nc\n\n\n  d",
        "  \n\t a\n\t\tb  \n  \n  c",
        "a \r\n b\r\n\r\nc\r",
        "\n\n\na = 1;\n   \n",
        "a /* x\n\n y */  \n  b // c\n\n   d",
        "x = \"s\n t\" +\n\n   'u';",
        "a\n\x0b\x0c b\n \n",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(traceEscape(text, int(std::strlen(text))));
        nyLexSyntax p;
        ReductionTrace t;
        t.run(p, std::string(text));
        // Guards against a run that buffers almost nothing, which would let the loop below pass
        // without checking much.
        ASSERT_GE(t.tokens.size(), 2u);
        for (const ReductionTrace::Token& k : t.tokens) {
            int line = 0, column = 0;
            for (int i = 0; i < k.start; ++i) {
                // Only a newline starts a line; a tab, a carriage return or any other byte moves
                // the column by one.
                if (text[i] == '\n') {
                    ++line;
                    column = 0;
                } else {
                    ++column;
                }
            }
            EXPECT_EQ(k.line, line) << "token at " << k.start;
            EXPECT_EQ(k.column, column) << "token at " << k.start;
        }
    }
}

TEST(Lexer, BadByteIsReportedAtItsLineAndColumn) {
    nyLexSyntax p;
    ReductionTrace t;
    EXPECT_FALSE(t.run(p, std::string("a;\n  b \xC3;")));
    EXPECT_EQ(t.badChars, 1);
    EXPECT_EQ(t.badCharLine, 1);
    EXPECT_EQ(t.badCharColumn, 4);
    EXPECT_EQ(t.syntaxErrors, 1);
}

}  // namespace
