// The source processor: the parse listener that turns the parser's reductions
// into syntax trees, reports syntax errors, and loads source files through
// the source registry and the search roots (including the files named by
// "require" and "include" statements).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "astnode.h"
#include "lexsyntax.h"
#include "nystring.h"
#include "nyvector.h"

// A parsed file root as the registry keeps it: the fields a deep copy takes
// over, frozen in one compact byte string (no syntax nodes). Thawing it gives
// exactly what a deep copy of the root at freezing time would give; later
// changes to the parsed tree, which its caller owns, never reach it.
class CachedTree {
public:
    CachedTree() = default;
    CachedTree(CachedTree&& o) noexcept : bytes_(o.bytes_), size_(o.size_) {
        o.bytes_ = nullptr;
        o.size_ = 0;
    }
    CachedTree& operator=(CachedTree&& o) noexcept {
        if (this != &o) {
            reset();
            bytes_ = o.bytes_;
            size_ = o.size_;
            o.bytes_ = nullptr;
            o.size_ = 0;
        }
        return *this;
    }
    CachedTree(const CachedTree&) = delete;
    CachedTree& operator=(const CachedTree&) = delete;
    ~CachedTree() { reset(); }

    explicit operator bool() const { return size_ != 0; }
    void reset();
    // Keeps the tree below root (nothing for a null root).
    void freeze(const nyAbstractNode* root);
    // As above, with the root read as it was when its parse ended: only its
    // first rootExtras extra entries, and rootFile as its file index (later
    // parses only append to a file root's extra list and set its file index).
    void freeze(const nyAbstractNode* root, uint64_t rootExtras, int32_t rootFile);
    // A new tree equal to a deep copy of the frozen one; empty when none.
    void thaw(AstNode& out) const;
    // Bytes held for the frozen tree.
    uint64_t size() const { return size_; }

private:
    // Preorder: each entry, then the entries of its children list, then those
    // of its extra list. An entry is a variable-length number: 0 for an empty
    // handle, else 1 + the number of children, followed by the number of
    // extra entries, type, flags, libraryIndex, line (difference from the
    // previous node's), column, fileIndex (difference from the previous
    // node's), startOffset (difference from the previous node's), endOffset
    // (difference from startOffset), the text length and the text bytes.
    // Neighbouring nodes lie close together, so most numbers take one byte.
    // A heap block of exactly size_ bytes (null when empty): the encoding is
    // written into a growing block that is then cut to size in place.
    char* bytes_ = nullptr;
    uint64_t size_ = 0;
};

// The numbered source files of one build or project: texts, cached trees and
// the program root. The index is the registration order; only the language
// service renames or removes files (renameFile).
class SourceRegistry {
public:
    nystl::nyrbtree<nystl::nymapitem<nystl::nystring, int64_t>> pathIndex;
    nystl::nyvector<char*> texts;  // NUL-terminated, owned (array delete); null until loaded
    // The byte length of each text, taken when it is stored, so that an
    // excerpt of a diagnostic costs the bytes it shows, not the file.
    nystl::nyvector<uint64_t> textLengths;
    std::vector<CachedTree> cachedTrees;  // each file's last parsed root, frozen
    // Set by a build that drops the cached trees once parsing is over: a
    // parsed root is then frozen only when a later parse of its file asks
    // for it (an include or a repeated input), from what its parse left.
    bool freezeOnDemand = false;
    struct ParsedRoot {
        AstNode root;  // empty when nothing waits
        uint64_t extras = 0;
        int32_t fileIndex = 0;
    };
    std::vector<ParsedRoot> parsedRoots;  // by file index, in freezeOnDemand builds
    nystl::nyvector<nystl::nystring> paths;
    AstNode programRoot;

    SourceRegistry() = default;
    SourceRegistry(const SourceRegistry&) = delete;
    SourceRegistry& operator=(const SourceRegistry&) = delete;
    ~SourceRegistry();

    // Index of path, -1 when unregistered.
    int64_t find(const char* path) const;
    // Registers path with text (owned from now on, may be null) and returns
    // its new index; an already registered path keeps its text and index
    // (the given text is then freed).
    int64_t add(const char* path, char* text);
    int64_t size() const { return int64_t(paths.size()); }
    bool valid(int64_t index) const { return index >= 0 && index < size(); }
    // The registered name of a file, "" for an invalid index.
    const char* name(int64_t index) const { return valid(index) ? paths[uint64_t(index)].c_str() : ""; }
    // Stores a new text for a registered file (freeing the old one) and drops
    // its cached tree.
    void replaceText(int64_t index, char* text);
    // newPath not null: the first file registered as oldPath takes the new
    // path and keeps its index, text and tree; a file that was registered
    // under newPath is removed.  newPath null: the file is removed with its
    // text and tree, and the files behind it move down one index.  Nothing
    // for a path that is not registered.
    void renameFile(const nystl::nystring& oldPath, const char* newPath);
    // The length of a registered file's text (0 without text or index).
    uint64_t textLength(int64_t index) const {
        return valid(index) && uint64_t(index) < textLengths.size() ? textLengths[uint64_t(index)] : 0;
    }

private:
    void removeAt(uint64_t index);
};

// ---- search roots -------------------------------------------------------------------

// Appends a root unless one of the same length equals it ignoring ASCII case.
void addSearchRoot(const char* directory);
// root joined with name, normalised: an empty root gives name itself; after
// a root that ends in '/' or '\' the name's leading separators are dropped;
// otherwise one '/' goes between them unless the name starts with one.
nystl::nystring joinUnderRoot(const nystl::nystring& root, const char* name);
// The first existing root/name candidate (normalised), else name unchanged.
nystl::nystring resolveSourcePath(const char* name);
// "在以下路径中查找:" and every root, on the console.
void printSearchRoots();

// ---- source text --------------------------------------------------------------------

// Whether the bytes look like UTF-8 (a byte-order mark always does).
bool checkUtf8(const unsigned char* bytes, uint64_t n);
// Appends the bytes to out without a byte-order mark (when the check
// passes) and cuts the text at its first NUL. Returns checkUtf8's answer.
bool sourceTextToString(const char* bytes, uint64_t n, nystl::nystring& out);

// Deepest include nesting below the top-level file.
constexpr uint64_t kMaxIncludeDepth = 1023;

class nySourceProcessor : public nyLexSyntax::OnParseListener {
public:
    nyLexSyntax parser;
    int64_t currentFile = 0;
    uint64_t includeDepth = 0;
    SourceRegistry* registry = nullptr;

    nySourceProcessor() = default;
    nySourceProcessor(const nySourceProcessor&) = delete;
    nySourceProcessor& operator=(const nySourceProcessor&) = delete;
    virtual ~nySourceProcessor();

    // ---- listener ----
    AstNode onReduce(nyLexSyntax* parser, int position, int count, int nonterminal) override;
    // The nonterminals whose reduction of one entry onReduce answers with the
    // node the entry holds (for the parser's keptNodeRules).
    static LexBits keptNodeRules();
    void onBadChar(SourceCursor* cursor) override;
    bool acceptToken(SourceCursor* cursor, int length, int kind) override;
    LexToken* newToken() override;
    void freeToken(LexToken* entry) override;
    void onSyntaxError(SourceCursor* cursor) override;
    void onStackOverflow(SourceCursor* cursor) override;

    // Logs "语法错误,编译中断." at a zero-based position of the current file.
    void reportSyntaxError(int64_t line, int64_t column);

    // ---- loading ----
    // The file root of path with its parsed tree; empty when the file cannot
    // be found or does not parse.
    AstNode parseFile(SourceRegistry* reg, const char* path);
    // As above into out; 0, or 102 when the root is empty.
    int parseFile(SourceRegistry* reg, const char* path, AstNode& out);
    // Parses every non-empty path in order into reg->programRoot; 0, or 102
    // at the first file that fails.
    int parseSources(SourceRegistry* reg, const nystl::nyvector<nystl::nystring>& paths);
    // Makes sure the registry holds the text of path; null when it cannot be
    // read (index: the registered index or -1).
    const char* loadSource(SourceRegistry* reg, const char* path, int64_t& index, uint64_t& length);

    // ---- builders (entries are the parser's buffer, from first, count of them) ----
    AstNode loadImported(int first, int count, bool requireOnce);

    // The node of one reduction.
    AstNode buildReduction(nyLexSyntax* parser, int position, int count, int nonterminal);
    AstNode buildBinaryExpression(int first, int count);
    AstNode buildConditional(int first, int count);
    AstNode buildBitwise(int first, int count, int nonterminal);
    AstNode buildAdditive(int first, int count, int nonterminal);
    AstNode buildMultiplicative(int first, int count, int nonterminal);
    AstNode buildUnary(int first, int count);
    AstNode buildLiteral(int first, int count);
    AstNode buildStringLiteral(int first, int count, uint32_t type);
    AstNode buildPrimary(int first, int count);
    AstNode buildType(int first, int count);
    AstNode buildMemberName(int first, int count);
    AstNode buildMemberAccess(int first, int count);
    AstNode buildIndex(int first, int count);
    AstNode buildArrayType(int first, int count);
    AstNode buildTemplateType(int first, int count);
    enum CallForm { CALL_PLAIN, CALL_NEW };
    AstNode buildCall(int first, int count, CallForm form);
    AstNode buildCast(int first, int count);

    AstNode buildStatement(int first, int count);
    AstNode buildReturn(int first, int count, uint32_t type);
    AstNode buildBody(int first, int count);
    AstNode buildIf(int first, int count);
    AstNode buildWhile(int first, int count);
    AstNode buildDoWhile(int first, int count);
    AstNode buildFor(int first, int count);
    AstNode buildSwitch(int first, int count);
    AstNode buildCaseList(int first, int count);
    AstNode buildTry(int first, int count);
    AstNode buildCatchList(int first, int count);
    AstNode buildSynchronized(int first, int count);
    AstNode buildVariableDeclaration(int first, int count);
    AstNode buildDeclaratorList(int first, int count);
    AstNode buildParameterList(int first, int count);
    AstNode buildNativeParameterList(int first, int count);
    enum BodyForm { WITH_BODY, BODILESS };
    AstNode buildMethod(int first, int count, BodyForm form);
    AstNode buildOperatorMethod(int first, int count, BodyForm form);
    enum ClassForm { FORM_CLASS, FORM_INTERFACE, FORM_PACKAGE };
    AstNode buildClass(int first, int count, ClassForm form);
    AstNode buildAnonymousClass(int first, int count);
    AstNode buildNativeImport(int first, int count);
    AstNode buildNativeFunctionList(int first, int count);
    AstNode buildNativeFunction(int first, int count);
    AstNode buildDottedName(int first, int count);
    AstNode buildPathList(int first, int count);
    AstNode buildSequence(int first, int count, int nonterminal);

private:
    // Results of folding reductions of the current parse, by source span and
    // nonterminal: a reduction that the parser repeats over the same text
    // gets the node it already produced instead of folding its literal again.
    std::map<std::tuple<uint32_t, uint32_t, int>, AstNode> foldMemo_;
    // Entries handed back by the parser, reused by newToken: a parse makes
    // one entry per token but holds at most a buffer's worth at a time.
    std::vector<LexToken*> spareTokens_;

    friend struct ReductionView;

    // The file reading step: read, clean and register (or refresh) path.
    bool readSourceFile(const char* path, int64_t& index);
};
