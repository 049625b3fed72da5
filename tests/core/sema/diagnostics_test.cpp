/*
 * Checks the text and level of what the context reports for errors, warnings and hints, and the
 * source excerpts it cuts for them. Each test puts sources in the registry, builds a node by hand
 * with a file index, zero-based line and column and a byte span, and passes it to a report or
 * excerpt call. Reports land in log.records, which keeps growing within a test, so a test reads
 * the last record or clears the list first. Files are numbered from 0 in the order they were
 * added.
 */
#include "sema_fixture.h"

namespace {

class Diagnostics : public SemaTest {};

TEST_F(Diagnostics, ErrorTextIsFilePositionMessageAndExcerpt) {
    addSource("src/main.q", "int a;\nint bad = ;\n");
    AstNode at = node(NODE_VARIABLE, "bad", 0, 1, 4, 7, 18);
    context->reportError("语法错误", at);
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].level, uint32_t(MSG_ERROR));
    EXPECT_EQ(log.records[0].text, "src/main.q(行:2, 字:5) 错误:\n\n语法错误\nint bad = ; \n");
    EXPECT_TRUE(context->hasError());
}

TEST_F(Diagnostics, LevelWordsAndTailsByKind) {
    addSource("a.q", "xyz");
    struct Case {
        int kind;  // 0 error, 1 warning, 2 hint
        bool span;
        uint32_t level;
        const char* expected;
    } cases[] = {
        {0, true, MSG_ERROR, "a.q(行:1, 字:1) 错误:\n\nm\nxyz \n"},
        {1, true, MSG_WARNING, "a.q(行:1, 字:1) 警告:\n\nm\nxyz \n"},
        {2, true, MSG_HINT, "a.q(行:1, 字:1) 提示:\n\nm\nxyz \n"},
        // Without a span only a warning shows something: the node's own text.
        {0, false, MSG_ERROR, "a.q(行:1, 字:1) 错误:\n\nm"},
        {1, false, MSG_WARNING, "a.q(行:1, 字:1) 警告:\n\nm\nname \n"},
        {2, false, MSG_HINT, "a.q(行:1, 字:1) 提示:\n\nm"},
    };
    for (const Case& c : cases) {
        // Records pile up across reports, so the list is emptied to make index 0 this case's
        // record.
        log.records.clear();
        // Without a span, start and end are both 2: an empty range inside the text, on a node that
        // still has a valid file and position.
        AstNode at = node(NODE_NAME, "name", 0, 0, 0, c.span ? 0 : 2, c.span ? 3 : 2);
        if (c.kind == 0) context->reportError("m", at);
        else if (c.kind == 1) context->reportWarning("m", at);
        else context->reportHint("m", at);
        ASSERT_EQ(log.records.size(), 1u);
        EXPECT_EQ(log.records[0].level, c.level);
        EXPECT_EQ(log.records[0].text, c.expected);
    }
}

TEST_F(Diagnostics, WithoutNodeTheMessageStandsAlone) {
    context->reportWarning("w", AstNode());
    context->reportHint("h", AstNode());
    EXPECT_FALSE(context->hasError());
    // The error flag was still clear after the warning and the hint; the error alone sets it.
    context->reportError("发生错误,编译中断", AstNode());
    EXPECT_EQ(texts(), (std::vector<std::string>{"w", "h", "发生错误,编译中断"}));
    EXPECT_TRUE(context->hasError());
}

TEST_F(Diagnostics, NoWarningsOptionDropsWarningsButNotHints) {
    addSource("a.q", "xyz");
    options.noWarnings = 1;
    context->reportWarning("w1", AstNode());
    context->reportWarning("w2", node(NODE_NAME, "x", 0, 0, 0, 0, 3));
    context->reportHint("h", AstNode());
    EXPECT_EQ(texts(), (std::vector<std::string>{"h"}));
    EXPECT_FALSE(context->hasError());
}

TEST_F(Diagnostics, LongSpansAreElidedPastAThousandBytes) {
    std::string text;
    for (int i = 0; i < 1001; ++i) text.push_back(char('a' + i % 26));
    addSource("long.q", text);
    // 1000 bytes is the longest span shown whole. One byte more keeps the first 100 and the last
    // 100 bytes, here 0 to 99 and 901 to 1000, around the dotted lines.
    EXPECT_EQ(context->sourceExcerpt(node(NODE_BLOCK, "", 0, 0, 0, 0, 1000)).c_str(), text.substr(0, 1000));
    std::string expected = text.substr(0, 100) + "\n\t" + "\n\t......\n\t......\n\t......" + "\n\t" + text.substr(901);
    EXPECT_EQ(context->sourceExcerpt(node(NODE_BLOCK, "", 0, 0, 0, 0, 1001)).c_str(), expected);
}

// The excerpt is cut from the text by the node's offsets, with the length
// the registry took when the text was stored: the first and the last line of
// a large file read alike, and a replaced text bounds the offsets by its own
// length.
TEST_F(Diagnostics, ExcerptsAtBothEndsOfALargeFile) {
    std::string text;
    for (int i = 0; text.size() < (4u << 20); ++i) text += "int v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
    // The search starts at size - 2 to step over the final newline, so it finds the one before the
    // last line. lastLine keeps its own newline.
    const std::string lastLine = text.substr(text.rfind('\n', text.size() - 2) + 1);
    addSource("big.q", text);
    const uint32_t size = uint32_t(text.size());
    const uint32_t lastStart = size - uint32_t(lastLine.size());
    EXPECT_STREQ(context->sourceExcerpt(node(NODE_VARIABLE, "v0", 0, 0, 4, 0, 10)).c_str(), "int v0 = 0");
    EXPECT_EQ(context->sourceExcerpt(node(NODE_VARIABLE, "v", 0, 0, 0, lastStart, size)).c_str(), lastLine);
    // A span past the end stops at the last byte.
    EXPECT_EQ(context->sourceExcerpt(node(NODE_VARIABLE, "v", 0, 0, 0, lastStart, size + 50)).c_str(), lastLine);
    context->reportWarning("w", node(NODE_VARIABLE, "v", 0, 9, 0, lastStart, size - 1));
    EXPECT_EQ(log.records.back().text,
              "big.q(行:10, 字:1) 警告:\n\nw\n" + lastLine.substr(0, lastLine.size() - 1) + " \n");

    char* shorter = new char[7];
    std::memcpy(shorter, "int a;", 7);
    registry.replaceText(0, shorter);
    // The old size is still used as the end, but the new text has 6 bytes, so 4 to 6 gives "a;". A
    // start past the new end gives an empty excerpt.
    EXPECT_STREQ(context->sourceExcerpt(node(NODE_VARIABLE, "a", 0, 0, 0, 4, size)).c_str(), "a;");
    EXPECT_STREQ(context->sourceExcerpt(node(NODE_VARIABLE, "v", 0, 0, 0, lastStart, size)).c_str(), "");
}

TEST_F(Diagnostics, UnknownFilesAndTextsAndStaleOffsets) {
    addSource("a.q", "abcdef");
    registry.add("notext.q", nullptr);
    AstNode outside = node(NODE_NAME, "x", 5, 0, 0, 0, 3);
    EXPECT_STREQ(context->sourceFileName(outside).c_str(), "<未知的源文件>");
    EXPECT_STREQ(context->sourceExcerpt(outside).c_str(), "<无法浏览源文件>");
    EXPECT_STREQ(context->sourceFileName(node(NODE_NAME, "x", -1)).c_str(), "<未知的源文件>");
    EXPECT_STREQ(context->sourceFileName(AstNode()).c_str(), "<未知的源文件>");
    EXPECT_STREQ(context->sourceExcerpt(AstNode()).c_str(), "<无法浏览源文件>");
    // File 1 is registered without text: its name is still found while its excerpt falls back to
    // the placeholder.
    AstNode noText = node(NODE_NAME, "x", 1, 0, 0, 0, 3);
    EXPECT_STREQ(context->sourceFileName(noText).c_str(), "notext.q");
    EXPECT_STREQ(context->sourceExcerpt(noText).c_str(), "<无法浏览源文件>");
    // Offsets beyond the text are held to it.
    EXPECT_STREQ(context->sourceExcerpt(node(NODE_NAME, "x", 0, 0, 0, 3, 4000)).c_str(), "def");
    EXPECT_STREQ(context->sourceExcerpt(node(NODE_NAME, "x", 0, 0, 0, 900, 4000)).c_str(), "");

    // An unknown file does not suppress the report: both placeholders take their places in the
    // usual layout.
    context->reportError("e", outside);
    EXPECT_EQ(log.records.back().text, "<未知的源文件>(行:1, 字:1) 错误:\n\ne\n<无法浏览源文件> \n");
}

}  // namespace
