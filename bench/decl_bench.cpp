// Declares a chain of classes each extending the one declared after it (the
// worst order for the declaration pass: every header but the last waits for
// its base) and reports the time of the declaration pass for 200 and for
// 2,000 classes, and the ratio of their times per class (1.0 is linear).
// Once with empty classes, once with a field and a method in each: every
// class then also holds copies of all the members it inherits.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "builtintypes.h"
#include "compilecontext.h"
#include "nylog.h"
#include "sourceprocessor.h"
#include "variant.h"

namespace {

std::string reverseChain(int n, bool members) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        text += "class C" + std::to_string(i);
        if (i + 1 < n) text += " : C" + std::to_string(i + 1);
        text += members ? " { int f" + std::to_string(i) + "; int get() { return 0; } };\n" : " { };\n";
    }
    return text;
}

// Seconds of the declaration pass over n chained classes; -1 on a failure.
double declareChain(int n, bool members) {
    SourceRegistry registry;
    std::string text = reverseChain(n, members);
    char* owned = new char[text.size() + 1];
    std::memcpy(owned, text.c_str(), text.size() + 1);
    registry.add("chain.brs", owned);
    nySourceProcessor processor;
    AstNode root = processor.parseFile(&registry, "chain.brs");
    if (root.empty()) return -1;

    CompileOptions options;
    CompileContext* context = new CompileContext();
    context->sources = &registry;
    context->options = &options;
    declareBuiltinTypes(context);
    auto t0 = std::chrono::steady_clock::now();
    context->collectPackageReferences(root);
    context->runDeclarationPass(ObjectHandle<IRObject>(), root, AstNode());
    auto t1 = std::chrono::steady_clock::now();
    bool failed = context->hasError();
    context->releaseProgram();
    delete context;
    IRObject::clearLinksAll();
    sweepLiveObjects();
    LiveObjectSet::clear();
    if (failed) return -1;
    return std::chrono::duration<double>(t1 - t0).count();
}

// The best of a few rounds, to keep the machine's noise out of the ratio.
double best(int n, bool members, int rounds) {
    double result = -1;
    for (int i = 0; i < rounds; ++i) {
        double t = declareChain(n, members);
        if (t < 0) return -1;
        if (result < 0 || t < result) result = t;
    }
    return result;
}

}  // namespace

int main() {
    nystl::log_init();
    installLanguageServiceVariant();
    for (bool members : {false, true}) {
        double small = best(200, members, 5);
        double large = best(2000, members, 3);
        if (small < 0 || large < 0) {
            std::fprintf(stderr, "decl_bench: the chain did not declare cleanly\n");
            return 1;
        }
        std::printf("declaration pass, reverse chain of %s\n", members ? "classes with a field and a method"
                                                                     : "empty classes");
        std::printf("  200 classes   %.3f ms (%.2f us per class)\n", small * 1e3, small / 200 * 1e6);
        std::printf("  2000 classes  %.3f ms (%.2f us per class)\n", large * 1e3, large / 2000 * 1e6);
        std::printf("  ratio per class 2000/200 %.2f\n", (large / 2000) / (small / 200));
    }
    return 0;
}
