// Who owns the source registry: the command line's context makes its own
// and frees it with the program; a lent registry is never touched.
#include <gtest/gtest.h>

#include <cstring>

#include "compilecontext.h"
#include "sourceprocessor.h"

namespace {

char* textOf(const char* s) {
    char* copy = new char[std::strlen(s) + 1];
    std::strcpy(copy, s);
    return copy;
}

TEST(ConsoleContext, OwnsItsRegistryUntilTheProgramIsReleased) {
    CompileContext* context = CompileContext::newConsoleContext();
    ASSERT_NE(context->sources, nullptr);
    EXPECT_EQ(context->sources->size(), 0);
    context->sources->add("a.brs", textOf("int x;"));
    context->sources->add("b.brs", nullptr);
    context->releaseProgram();
    // The texts went with it (the sanitizer build would report a leak).
    EXPECT_EQ(context->sources, nullptr);
    delete context;
}

TEST(ConsoleContext, LentRegistryOutlivesTheContext) {
    SourceRegistry registry;
    registry.add("a.brs", textOf("int x;"));
    {
        CompileContext context;
        context.sources = &registry;
        context.releaseProgram();
        EXPECT_EQ(context.sources, &registry);
    }
    EXPECT_EQ(registry.size(), 1);
    EXPECT_STREQ(registry.texts[0], "int x;");
}

}  // namespace
