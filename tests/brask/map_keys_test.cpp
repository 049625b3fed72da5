// The key check a construction of Map runs: four pushes before the
// constructor call (zeros for keys the runtime compares by their kind, the
// positions of the key class's operator methods otherwise), and the
// messages for key classes that cannot be compared.
#include <string>

#include "programgolden.h"

namespace {

using MapKeys = ProgramGolden;

const char kPointClass[] =
    "class P {\n"
    "  int v;\n"
    "  int other(){ return v; }\n"
    "  bool operator != (P o){ return v != o.v; }\n"
    "  bool operator == (P o){ return v == o.v; }\n"
    "  bool operator < (P o){ return v < o.v; }\n"
    "  bool operator > (P o){ return v > o.v; }\n"
    "};\n";

TEST_F(MapKeys, ConstructionsPushTheKeyOperatorsBeforeTheConstructorCall) {
    compile(std::string(kPointClass) +
            "int main(String[] args){\n"
            "  Map<String, int> a = new Map<String, int>();\n"
            "  Map<double, bool> b = new Map<double, bool>();\n"
            "  Map<P, int> c = new Map<P, int>();\n"
            "  return 0;\n"
            "}\n");
    compareGolden("map_keys", codeListing());
}

TEST_F(MapKeys, KeyClassesThatCannotBeComparedAreReported) {
    struct Case {
        const char* what;
        const char* keyClass;
        const char* key;
        const char* message;
    } cases[] = {
        {"no \"<\"",
         "class K { bool operator > (K o){ return true; } bool operator == (K o){ return true; }"
         " bool operator != (K o){ return true; } };\n",
         "K", "模板参数对象没有重载 < > == != 运算符"},
        {"two \"==\"",
         "class K { bool operator > (K o){ return true; } bool operator < (K o){ return true; }"
         " bool operator == (K o){ return true; } bool operator == (int o){ return true; }"
         " bool operator != (K o){ return true; } };\n",
         "K", "模板参数对象的 < > == != 存在多个不明确的选择"},
        {"\">\" answers int",
         "class K { int operator > (K o){ return 1; } };\n", "K",
         "模板参数对象的 < > == != 运算符返回值不为 bool 类型"},
        {"\">\" takes a String",
         "class K { bool operator > (String o){ return true; } };\n", "K",
         "模板参数对象的 < > == != 运算符参数不符"},
        // Nothing to take the other key: refused like a parameter of the wrong type.
        {"\">\" takes no parameter", "class K { bool operator > (){ return true; } };\n", "K",
         "模板参数对象的 < > == != 运算符参数不符"},
        {"bool keys", "", "bool", "模板参数对象没有重载 < > == != 运算符"},
        {"Object keys", "", "Object", "模板参数对象没有重载 < > == != 运算符"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int status = -1;
        const std::string source = std::string(c.keyClass) + "int main(String[] args){\n  Map<" + c.key +
                                   ", int> m = new Map<" + c.key + ", int>();\n  return 0;\n}\n";
        const std::string out = tryCompile(source, &status);
        EXPECT_EQ(status, 1) << out;
        // Reported without a source position: the message stands on a line of its own.
        EXPECT_NE(out.find(std::string("\n") + c.message + "\n"), std::string::npos) << out;
    }
}

TEST_F(MapKeys, NamingAMapWithoutConstructingOneChecksNothing) {
    compile("class K { };\n"
            "Map<K, int> unused;\n"
            "int main(String[] args){ Map<K, String> m = nilptr; Map.Iterator<K, int> i = nilptr; return 0; }\n");
}

}  // namespace
