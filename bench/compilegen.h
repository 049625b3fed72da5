// A generator of varied quarn programs, written together with the same
// program in Lua, for measuring whole compiles against a peer.
//
// Every program is different in its details: classes with random names and
// random bases, fields, constructors, static and instance methods, operator
// methods, global functions, and bodies of declarations, assignments,
// conditionals, loops of every kind, switches, try blocks and calls, nested
// up to nine deep, over expressions of int, long, double, bool and String
// and objects of the classes declared before. The generator keeps the types
// straight, so that every program it writes compiles; a local may still go
// unused (as in ordinary code), which draws a warning.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace compilegen {

// The two texts are built statement by statement from the same random choices. The Lua one only
// has to load, so it may name globals such as ints that its text does not define: Lua looks
// globals up when code runs, not when it is compiled.
struct Program {
    std::string quarn;
    std::string lua;
};

namespace detail {

// T_OBJECT says nothing about which class is meant, so it travels with an index into
// Generator::classes; for the other types that index is -1. T_VOID is used only as a return type,
// and T_INTS is an int array.
enum Type { T_INT, T_LONG, T_DOUBLE, T_BOOL, T_STRING, T_INTS, T_OBJECT, T_VOID };

// The state is the single word s, so the order of draws decides the whole program. Adding,
// removing or reordering one draw anywhere in the generator changes all that is written after it
// for the same seed.
struct Rng {
    uint64_t s;
    uint64_t next() {
        // splitmix64: a fixed sequence for a fixed seed on every platform.
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. n must be above zero: zero divides by zero, and a negative n turns into a
    // huge unsigned divisor. Callers choosing from a list check first that it is not empty.
    int below(int n) { return int(next() % uint64_t(n)); }
    // Takes one draw even when the outcome is certain. For percent 15, the draws 0 to 14 out of 0
    // to 99 give true.
    bool chance(int percent) { return below(100) < percent; }
};

// Source text of both languages side by side.
struct Pair {
    // q is quarn text and l the Lua text for the same thing. Functions that return a Pair make
    // their random choices once and use them for both halves.
    std::string q, l;
};

// Serves for locals, parameters and fields alike. cls is an index into Generator::classes and
// means something only when type is T_OBJECT.
struct Var {
    std::string name;
    Type type;
    int cls = -1;  // the class of an object
    // Set when pickVar takes the variable as one not read yet, and when close() hands it on. A
    // pick from the mixed list of locals and fields leaves it unset.
    bool read = false;
};

// The signature alone, which is all a caller needs; the body goes straight to the output and is
// not kept. Global functions use it too, with isStatic left false.
struct Method {
    std::string name;
    Type ret;
    int retCls = -1;
    std::vector<Var> params;
    bool isStatic = false;
};

struct Class {
    std::string name;
    // An index below the class's own, since a base is chosen among classes already declared. Walks
    // along base therefore end at -1 and cannot run in a circle.
    int base = -1;
    std::vector<Var> fields;      // instance fields
    std::vector<Var> statics;     // static fields
    // Scalars only. Building an object as an expression relies on this: its arguments need no
    // further objects, so the nesting ends.
    std::vector<Type> ctorParams;  // the constructor's parameter types
    std::vector<Method> methods;
    bool hasPlus = false;  // declares operator + (Class) -> Class
};

// Writes by recursive descent: declarations call statement(), statements call expr(), and expr()
// calls itself with a growing d. What may be named at a point is held in locals, currentClass and
// inStatic, so these must be set before any text that uses names is generated.
class Generator {
public:
    explicit Generator(uint64_t seed) { rng.s = seed; }

    // Call it once per Generator, since the texts are moved out at the end.
    Program run(size_t bytes) {
        out.q.reserve(bytes + 4096);
        out.l.reserve(bytes + bytes / 2);
        out.q += "// Generated program: varied classes, methods, statements and expressions.\n";
        out.l += "-- Generated program: the same classes, methods, statements and expressions.\n";
        // The 2000 bytes leave room for main. For 1048576 bytes, declarations are added while the
        // text is shorter than 1046576, and the last one may run past that by its whole length.
        // Adding on the left, rather than subtracting from bytes, keeps a small size from wrapping
        // round; such a size gives little more than main.
        while (out.q.size() + 2000 < bytes) {
            // The first declaration is a class, so that global functions have at least one class
            // to draw on.
            if (!classes.empty() && rng.chance(15))
                globalFunction();
            else
                classDeclaration();
        }
        // Written last, so that its calls can reach every class and function of the program.
        mainFunction();
        return {std::move(out.q), std::move(out.l)};
    }

private:
    Rng rng{};
    Pair out;
    // Grows only at the end, so an index stays valid for good. References and Method pointers into
    // it last only until the next class is added, which does not happen while a body is being
    // written.
    std::vector<Class> classes;
    std::vector<Method> functions;  // global functions
    // Numbers the names across the whole program, not per scope, so no local, parameter or field
    // can hide another.
    uint64_t serial = 0;

    // Method-local state.
    std::vector<Var> locals;
    // One entry per open block: the size locals had when the block began. close() cuts locals back
    // to it.
    std::vector<size_t> blockMarks;
    // Index of the class whose text is being written, or -1 in global functions and main. pickVar
    // and callReturning search this class and its bases.
    int currentClass = -1;
    // True where there is no object to work on: static methods and the initial values of static
    // fields. Instance fields and instance methods are then left out of the choice.
    bool inStatic = false;
    // Tells whether a break or continue may be written here. Each loop sets it and puts the old
    // value back, and a try block clears it for its body.
    bool inLoop = false;
    // Open blocks in the current body, counting the body itself as 1. It limits nesting, and
    // close() uses it to recognise the body's own block.
    int depth = 0;
    std::string indent;

    // ---- names --------------------------------------------------------------------------------

    std::string word(int syllablesMin, int syllablesMax) {
        // Each head begins with a small letter, which name() relies on when it makes a capital.
        // The pieces hold letters only, so a word can stand in a string literal of either language
        // without escapes.
        static const char* const kHead[] = {"b", "c", "d", "f", "g", "h", "k", "l", "m", "n", "p", "r",
                                            "s", "t", "v", "z", "br", "st", "tr", "ch", "sh", "gr", "pl", "qu"};
        static const char* const kVowel[] = {"a", "e", "i", "o", "u", "ai", "ou", "ea", "io"};
        static const char* const kTail[] = {"", "", "", "n", "r", "s", "x", "m", "l", "nd", "rt"};
        std::string w;
        // Both ends are included: word(1, 3) gives 1 + below(3), so one, two or three syllables.
        int n = syllablesMin + rng.below(syllablesMax - syllablesMin + 1);
        for (int i = 0; i < n; ++i) {
            w += kHead[rng.below(int(sizeof kHead / sizeof *kHead))];
            w += kVowel[rng.below(int(sizeof kVowel / sizeof *kVowel))];
        }
        w += kTail[rng.below(int(sizeof kTail / sizeof *kTail))];
        return w;
    }
    // A unique name: a random word and a serial written in letters and digits.
    std::string name(bool capital) {
        // The word alone could repeat or be a keyword, as f, o and r make "for". The serial at the
        // end prevents both: words contain no digits, so two names with different serials cannot
        // be equal.
        std::string w = word(1, 3);
        if (capital) w[0] = char(w[0] - 'a' + 'A');
        uint64_t n = ++serial;
        std::string tag;
        // Collects the digits from the last to the first, so 120 gives "021", which is read
        // backwards when the name is put together.
        do {
            tag += char('0' + n % 10);
            n /= 10;
        } while (n);
        if (rng.chance(50)) w += "_";
        return w + std::string(tag.rbegin(), tag.rend());
    }

    // ---- types ------------------------------------------------------------------------------------

    static const char* typeName(Type t) {
        // Knows nothing of T_OBJECT, which needs the class name. Callers use typeText, or test for
        // T_OBJECT themselves.
        switch (t) {
        case T_INT: return "int";
        case T_LONG: return "long";
        case T_DOUBLE: return "double";
        case T_BOOL: return "bool";
        case T_STRING: return "String";
        case T_INTS: return "int[]";
        case T_VOID: return "void";
        default: return "?";
        }
    }
    std::string typeText(Type t, int cls) const { return t == T_OBJECT ? classes[cls].name : typeName(t); }
    Type scalarType() {
        // The repeated entries are weights: T_INT has three of the seven places. The bound in
        // below() must match the length of the list.
        static const Type kTypes[] = {T_INT, T_INT, T_INT, T_LONG, T_DOUBLE, T_BOOL, T_STRING};
        return kTypes[rng.below(7)];
    }
    // A type for a field, a parameter or a local: mostly scalars, sometimes
    // an int array or an object of a class declared before.
    Type anyType(int& cls, int beforeClass) {
        // Set for every type, so that a caller can store cls beside the type without a test.
        cls = -1;
        // About 8 in 100 are arrays and 10 in 100 objects. beforeClass is an upper bound that is
        // itself excluded; with 0 there is no class to choose, and the object share goes to the
        // scalars.
        int r = rng.below(100);
        if (r < 8) return T_INTS;
        if (r < 18 && beforeClass > 0) {
            cls = rng.below(beforeClass);
            return T_OBJECT;
        }
        return scalarType();
    }

    // ---- what is in reach -------------------------------------------------------------------

    // The fields of a class and its bases, instance ones only when asked.
    void collectFields(int c, bool instance, std::vector<Var>& into, std::vector<bool>& isStatic) const {
        // Goes from the class up to its furthest base. into and isStatic grow together, so entry i
        // of one belongs to entry i of the other.
        for (; c >= 0; c = classes[c].base) {
            if (instance)
                for (const Var& f : classes[c].fields) into.push_back(f), isStatic.push_back(false);
            for (const Var& f : classes[c].statics) into.push_back(f), isStatic.push_back(true);
        }
    }
    // A readable name of the given type (local, parameter or field); empty when none.
    bool pickVar(Type t, int cls, Pair& got, bool writable = false) {
        // got is written only on success. Objects must match the class exactly: a local of a
        // derived class is not offered where its base is asked for.
        std::vector<Pair> found;
        // Ordinary code reads most of what it declares: a local not read yet
        // is taken first, most of the time.
        if (rng.chance(70))
            for (Var& v : locals)
                if (!v.read && v.type == t && (t != T_OBJECT || v.cls == cls)) {
                    // Locals are searched in order of declaration, so the oldest unread one of the
                    // type wins. A pick as the target of an assignment sets the mark as well.
                    v.read = true;
                    got = {v.name, v.name};
                    return true;
                }
        // The second round mixes all fitting locals, read or not, with the fields in reach, and
        // each entry has the same chance.
        for (const Var& v : locals)
            if (v.type == t && (t != T_OBJECT || v.cls == cls)) found.push_back({v.name, v.name});
        if (currentClass >= 0) {
            std::vector<Var> fs;
            std::vector<bool> st;
            collectFields(currentClass, !inStatic, fs, st);
            for (size_t i = 0; i < fs.size(); ++i) {
                const Var& f = fs[i];
                if (f.type != t || (t == T_OBJECT && f.cls != cls)) continue;
                if (st[i]) {
                    // A static field lives in the class that declares it.
                    int owner = currentClass;
                    // Climbs until a class lists the field among its statics. It ends because
                    // collectFields found the field on this same chain, and the name alone is
                    // enough because names are unique. Lua needs the owner: assigning through a
                    // derived class's table would create a new key there instead of changing the
                    // base's.
                    while (true) {
                        bool here = false;
                        for (const Var& s : classes[owner].statics) here = here || s.name == f.name;
                        if (here) break;
                        owner = classes[owner].base;
                    }
                    found.push_back({f.name, classes[owner].name + "." + f.name});
                } else if (rng.chance(30)) {
                    // The quarn text may name a field with or without "this.", and both forms are
                    // wanted. Lua has no such shortcut, so both become self.
                    found.push_back({"this." + f.name, "self." + f.name});
                } else {
                    found.push_back({f.name, "self." + f.name});
                }
            }
        }
        (void)writable;
        // Must come before the draw, since below(0) would divide by zero.
        if (found.empty()) return false;
        got = found[size_t(rng.below(int(found.size())))];
        return true;
    }

    // ---- expressions --------------------------------------------------------------------------

    static std::string intLiteral(int64_t v) { return std::to_string(v); }

    // Meant for the scalar types. No literal carries a minus sign, so it can follow an operator
    // without brackets.
    Pair literal(Type t) {
        char buf[64];
        switch (t) {
        case T_INT: {
            int v = rng.below(1000);
            return {intLiteral(v), intLiteral(v)};
        }
        case T_LONG: {
            // The largest value is 99999 * 100003 = 10000199997, beyond 32 bits, so long constants
            // of real long size occur. Lua integers need no suffix.
            long long v = (long long)rng.below(100000) * 100003LL;
            return {std::to_string(v) + "L", std::to_string(v)};
        }
        case T_DOUBLE: {
            // Two whole numbers joined by a point, such as 42 and 7 for 42.7. Neither side is
            // empty, so the text is a floating-point constant in both languages.
            std::snprintf(buf, sizeof buf, "%d.%d", rng.below(100), 1 + rng.below(99));
            return {buf, buf};
        }
        case T_BOOL: return rng.chance(50) ? Pair{"true", "true"} : Pair{"false", "false"};
        case T_STRING: {
            std::string w = word(1, 4);
            if (rng.chance(30)) w += " " + word(1, 3);
            return {"\"" + w + "\"", "\"" + w + "\""};
        }
        default: return {"0", "0"};
        }
    }

    // A call of a method of this class (or its bases) or of a global
    // function returning t; false when there is none.
    bool callReturning(Type t, int cls, int d, Pair& got) {
        // m points into functions or into a class's methods. Generating the arguments adds to
        // neither, so the pointer holds until the call is written.
        struct Cand {
            const Method* m;
            int owner;  // -1: global function
        };
        std::vector<Cand> cands;
        for (const Method& f : functions)
            if (f.ret == t && (t != T_OBJECT || f.retCls == cls)) cands.push_back({&f, -1});
        // The current class is already in classes with all its signatures, so a body can call
        // methods whose own bodies come later, and itself.
        for (int c = currentClass; c >= 0; c = classes[c].base)
            for (const Method& m : classes[c].methods)
                if (m.ret == t && (t != T_OBJECT || m.retCls == cls) && (m.isStatic || !inStatic))
                    cands.push_back({&m, c});
        if (cands.empty()) return false;
        const Cand& c = cands[size_t(rng.below(int(cands.size())))];
        // The arguments go through expr at d + 1, so a call uses up depth like an operator does
        // and nested calls come to an end.
        Pair args = arguments(c.m->params, d);
        if (c.owner < 0) {
            got = {c.m->name + "(" + args.q + ")", c.m->name + "(" + args.l + ")"};
        } else if (c.m->isStatic) {
            // A static method may be called by its bare name in quarn, but Lua finds it only
            // through the table of its class.
            std::string q = rng.chance(50) ? c.m->name : classes[c.owner].name + "." + c.m->name;
            got = {q + "(" + args.q + ")", classes[c.owner].name + "." + c.m->name + "(" + args.l + ")"};
        } else {
            std::string q = rng.chance(40) ? "this." + c.m->name : c.m->name;
            // The colon passes self along without naming it, matching the colon in the head of an
            // instance method.
            got = {q + "(" + args.q + ")", "self:" + c.m->name + "(" + args.l + ")"};
        }
        return true;
    }

    // A call of a method returning t on an object of another class.
    bool objectCall(Type t, int d, Pair& got) {
        if (classes.empty()) return false;
        int c = rng.below(int(classes.size()));
        // Calls on the class being written are left to callReturning.
        if (c == currentClass) return false;
        // One class is tried, and its first method that fits is taken, its own before those of its
        // bases. The method may thus belong to base k while the object is of class c.
        for (int k = c; k >= 0; k = classes[k].base)
            for (const Method& m : classes[k].methods) {
                // The caller passes no class, so an object result could not be checked against the
                // one wanted; T_OBJECT is refused for that reason.
                if (m.ret != t || t == T_OBJECT) continue;
                Pair args = arguments(m.params, d);
                if (m.isStatic) {
                    got = {classes[k].name + "." + m.name + "(" + args.q + ")",
                           classes[k].name + "." + m.name + "(" + args.l + ")"};
                    return true;
                }
                Pair target;
                // With no variable of the class in reach, the object is built on the spot and
                // bracketed so that the method is called on the whole expression.
                if (!pickVar(T_OBJECT, c, target)) {
                    Pair ctor = arguments(classes[c].ctorParams, d);
                    target = {"new " + classes[c].name + "(" + ctor.q + ")",
                              classes[c].name + ".new(" + ctor.l + ")"};
                    got = {"(" + target.q + ")." + m.name + "(" + args.q + ")",
                           "(" + target.l + "):" + m.name + "(" + args.l + ")"};
                } else {
                    got = {target.q + "." + m.name + "(" + args.q + ")", target.l + ":" + m.name + "(" + args.l + ")"};
                }
                return true;
            }
        return false;
    }

    Pair arguments(const std::vector<Var>& params, int d) {
        Pair a;
        for (size_t i = 0; i < params.size(); ++i) {
            if (i) a.q += ", ", a.l += ", ";
            // The parameters are generated from left to right, each at one level deeper than the
            // call.
            Pair e = expr(params[i].type, params[i].cls, d + 1);
            // "f(a, b < c, d)" would read as a type argument list.
            if (params[i].type == T_BOOL) e = paren(e);
            a.q += e.q;
            a.l += e.l;
        }
        return a;
    }
    // For constructor parameters, which have no names. The class index is -1 throughout, so the
    // list must hold no T_OBJECT: expr would use that index on classes.
    Pair arguments(const std::vector<Type>& types, int d) {
        std::vector<Var> ps;
        for (Type t : types) ps.push_back({"", t, -1});
        return arguments(ps, d);
    }

    // The result has no brackets. Callers add them where another operator may follow; comparisons
    // and string concatenations are returned bare.
    Pair binary(Type t, int d, const char* qop, const char* lop) {
        // The declarators are evaluated from left to right, so a takes its draws before b. As two
        // arguments of one function call their order would be up to the compiler, and the same
        // seed could give different programs.
        Pair a = expr(t, -1, d + 1), b = expr(t, -1, d + 1);
        return {a.q + " " + qop + " " + b.q, a.l + " " + lop + " " + b.l};
    }
    static Pair paren(const Pair& p) { return {"(" + p.q + ")", "(" + p.l + ")"}; }

    // An expression of type t (an object of class cls for T_OBJECT).
    Pair expr(Type t, int cls, int d) {
        // d is the nesting level. cls must be a valid index when t is T_OBJECT, and is not used
        // otherwise.
        Pair got;
        // The chance to stop grows with depth: 10 in 100 at d = 0, then 40, 50 and 60 at 1, 2 and
        // 3, and certain from 4 on. That certainty is what ends the recursion.
        const bool leaf = d >= 4 || rng.chance(d == 0 ? 10 : 30 + d * 10);
        if (t == T_OBJECT) {
            if ((leaf || rng.chance(50)) && pickVar(T_OBJECT, cls, got)) return got;
            // Drawn before the operator form is tried, so the draws are spent even when a sum of
            // two variables is returned instead.
            Pair args = arguments(classes[cls].ctorParams, d);
            if (classes[cls].hasPlus && !leaf && rng.chance(20)) {
                Pair a, b;
                if (pickVar(T_OBJECT, cls, a) && pickVar(T_OBJECT, cls, b))
                    return {a.q + " + " + b.q, a.l + " + " + b.l};
            }
            return {"new " + classes[cls].name + "(" + args.q + ")", classes[cls].name + ".new(" + args.l + ")"};
        }
        if (t == T_INTS) {
            if (pickVar(T_INTS, -1, got) && rng.chance(70)) return got;
            // At least 1, so that an index reduced by the array's length does not divide by zero.
            int n = 1 + rng.below(16);
            return {"new int[" + std::to_string(n) + "]", "ints(" + std::to_string(n) + ")"};
        }
        if (leaf) {
            if (rng.chance(55) && pickVar(t, -1, got)) return got;
            return literal(t);
        }
        // One draw picks the form for every type. A form that finds nothing to use falls to the
        // next test with the same r, so a failed call with r = 5 becomes an arithmetic expression
        // for T_INT.
        int r = rng.below(100);
        if (r < 12 && callReturning(t, -1, d, got)) return got;
        if (r < 16 && objectCall(t, d, got)) return got;
        switch (t) {
        case T_INT:
            if (r < 45) {
                static const char* const kOps[][2] = {{"+", "+"}, {"-", "-"}, {"*", "*"}, {"&", "&"}, {"|", "|"}};
                int o = rng.below(5);
                return paren(binary(T_INT, d, kOps[o][0], kOps[o][1]));
            }
            if (r < 52) {
                Pair a = expr(T_INT, -1, d + 1);
                // From 2 to 31, so the divisor is not zero. Lua gets // because its / yields a
                // float even for two integers.
                std::string k = std::to_string(2 + rng.below(30));
                return rng.chance(50) ? paren(Pair{a.q + " / " + k, a.l + " // " + k})
                                      : paren(Pair{a.q + " % " + k, a.l + " % " + k});
            }
            if (r < 58) {
                Pair s = expr(T_STRING, -1, d + 1);
                // The string may be a bare concatenation; without brackets the length would be
                // taken of one operand only.
                return {paren(s).q + ".length()", "#" + paren(s).l};
            }
            if (r < 64) {
                Pair a;
                // Without an array in reach, control drops to the conditional expression below,
                // whose bound r also satisfies.
                if (pickVar(T_INTS, -1, a)) {
                    Pair i = expr(T_INT, -1, d + 1);
                    // An int expression that is a sum or product comes back bracketed, so the
                    // remainder applies to all of it.
                    return {a.q + "[" + i.q + " % " + a.q + ".length]", a.l + "[" + i.l + " % #" + a.l + "]"};
                }
            }
            if (r < 72) {
                Pair c = expr(T_BOOL, -1, d + 1), a = expr(T_INT, -1, d + 1), b = expr(T_INT, -1, d + 1);
                return {"(" + c.q + " ? " + a.q + " : " + b.q + ")", "(" + c.l + " and " + a.l + " or " + b.l + ")"};
            }
            if (r < 78) {
                Pair a = expr(T_INT, -1, d + 1);
                std::string k = std::to_string(1 + rng.below(5));
                return {"(" + a.q + " << " + k + ")", "(" + a.l + " << " + k + ")"};
            }
            if (r < 82) {
                Pair a = expr(T_INT, -1, d + 1);
                // The brackets keep a negated negation apart: it becomes -(-(x)), whereas two
                // minus signs together start a comment in Lua.
                return {"-" + paren(a).q, "-" + paren(a).l};
            }
            break;
        case T_LONG:
            if (r < 50) {
                static const char* const kOps[][2] = {{"+", "+"}, {"-", "-"}, {"*", "*"}};
                int o = rng.below(3);
                return paren(binary(T_LONG, d, kOps[o][0], kOps[o][1]));
            }
            if (r < 58) {
                Pair a;  // an array's length is a long
                if (pickVar(T_INTS, -1, a)) return {a.q + ".length", "#" + a.l};
            }
            if (r < 70) {
                // An int expression stands where a long is wanted, so a T_LONG result may really
                // have type int. The constructor's call of its base has to avoid this case.
                return paren(expr(T_INT, -1, d + 1));  // widened
            }
            break;
        case T_DOUBLE:
            if (r < 50) {
                static const char* const kOps[][2] = {{"+", "+"}, {"-", "-"}, {"*", "*"}, {"/", "/"}};
                int o = rng.below(4);
                return paren(binary(T_DOUBLE, d, kOps[o][0], kOps[o][1]));
            }
            if (r < 60) {
                return paren(expr(T_INT, -1, d + 1));  // widened
            }
            break;
        case T_BOOL:
            if (r < 45) {
                static const Type kCmp[] = {T_INT, T_INT, T_LONG, T_DOUBLE};
                static const char* const kOps[][2] = {{"<", "<"}, {">", ">"}, {"<=", "<="},
                                                      {">=", ">="}, {"==", "=="}, {"!=", "~="}};
                int o = rng.below(6);
                return binary(kCmp[rng.below(4)], d, kOps[o][0], kOps[o][1]);
            }
            if (r < 65) {
                Pair a = expr(T_BOOL, -1, d + 1), b = expr(T_BOOL, -1, d + 1);
                // The operands may be bare comparisons or other logical expressions; brackets fix
                // the grouping in both languages without relying on precedence.
                return rng.chance(50) ? Pair{paren(a).q + " && " + paren(b).q, paren(a).l + " and " + paren(b).l}
                                      : Pair{paren(a).q + " || " + paren(b).q, paren(a).l + " or " + paren(b).l};
            }
            if (r < 75) {
                Pair a = expr(T_BOOL, -1, d + 1);
                // Lua's not binds tighter than a comparison: without brackets, "not x < 3" would
                // mean (not x) < 3.
                return {"!" + paren(a).q, "not " + paren(a).l};
            }
            break;
        case T_STRING:
            if (r < 50) return binary(T_STRING, d, "+", "..");
            break;
        default: break;
        }
        // Reached when r is past the last form of the type, or when the forms tried had nothing to
        // work with. A literal can be made for every type that gets here, so expr yields text in
        // any case.
        if (pickVar(t, -1, got)) return got;
        return literal(t);
    }

    // ---- statements ---------------------------------------------------------------------------

    void line(const std::string& q, const std::string& l) {
        // An empty half writes nothing, which is how a line is given to one language only. The
        // indent is shared by both texts.
        if (!q.empty()) out.q += indent + q + "\n";
        if (!l.empty()) out.l += indent + l + "\n";
    }
    // Each open() needs its close(). A local added after this call belongs to the new block, one
    // added before it to the enclosing block.
    void open() {
        indent += "    ";
        blockMarks.push_back(locals.size());
        ++depth;
    }
    void close() {
        // Most locals that nothing read yet are handed on before their block
        // ends, into a name of the same type declared outside it.
        const size_t mark = blockMarks.back();
        // (A method's own block ends with its return: nothing may follow.)
        for (size_t i = mark; depth > 1 && i < locals.size(); ++i) {
            // A copy, not a reference: the resize below destroys the element and the insert puts a
            // new one in its place.
            const Var v = locals[i];
            if (v.read || v.type == T_OBJECT || v.type == T_INTS || !rng.chance(75)) continue;
            // Hides the block's own locals so that pickVar can find only names that outlive it.
            // With locals a, b, x, y and mark 2, x and y are set aside, a or b may be chosen, and
            // then x and y are put back in the same order, whether or not a name was found.
            std::vector<Var> inner(locals.begin() + long(mark), locals.end());
            locals.resize(mark);
            Pair outer;
            const bool found = pickVar(v.type, -1, outer);
            locals.insert(locals.end(), inner.begin(), inner.end());
            if (found) {
                // Must follow the restoring insert, which brings back the flags as they were when
                // copied.
                locals[i].read = true;
                line(outer.q + " = " + v.name + ";", outer.l + " = " + v.name);
            }
        }
        // Only now, since the assignments above belong inside the block and use its indent.
        indent.resize(indent.size() - 4);
        locals.resize(blockMarks.back());
        blockMarks.pop_back();
        --depth;
    }

    void declareLocal() {
        int cls;
        // Within a class, only classes declared before it are offered; elsewhere all of them are.
        Type t = anyType(cls, currentClass >= 0 ? currentClass : int(classes.size()));
        std::string n = name(false);
        Pair e = expr(t, cls, 0);
        line(typeText(t, cls) + " " + n + " = " + e.q + ";", "local " + n + " = " + e.l);
        // Added after the initial value is generated, so a variable cannot appear in its own
        // initializer.
        locals.push_back({n, t, cls});
    }

    bool assignment() {
        static const Type kTypes[] = {T_INT, T_INT, T_LONG, T_DOUBLE, T_BOOL, T_STRING};
        Type t = kTypes[rng.below(6)];
        Pair target;
        // False means that no name of the type is in reach and nothing has been written;
        // statement() then goes on to another kind.
        if (!pickVar(t, -1, target)) return false;
        int r = rng.below(100);
        if ((t == T_INT || t == T_LONG) && r < 15) {
            line(target.q + "++;", target.l + " = " + target.l + " + 1");
            return true;
        }
        if ((t == T_INT || t == T_LONG || t == T_DOUBLE) && r < 40) {
            Pair e = expr(t, -1, 1);
            static const char* const kOps[] = {"+", "-", "*"};
            const char* op = kOps[rng.below(3)];
            // Lua has no compound assignment, so it is spelled out. The brackets keep the right
            // side whole: x -= e becomes x = x - (e).
            line(target.q + " " + op + "= " + e.q + ";", target.l + " = " + target.l + " " + op + " (" + e.l + ")");
            return true;
        }
        if (t == T_STRING && r < 30) {
            Pair e = expr(T_STRING, -1, 1);
            line(target.q + " = " + target.q + " + " + e.q + ";", target.l + " = " + target.l + " .. " + e.l);
            return true;
        }
        Pair e = expr(t, -1, 0);
        line(target.q + " = " + e.q + ";", target.l + " = " + e.l);
        return true;
    }

    void arrayStore() {
        Pair a;
        // Without an array a declaration is written instead, so the caller still gets a statement.
        if (!pickVar(T_INTS, -1, a)) {
            declareLocal();
            return;
        }
        Pair i = expr(T_INT, -1, 2), v = expr(T_INT, -1, 1);
        line(a.q + "[" + i.q + " % " + a.q + ".length] = " + v.q + ";", a.l + "[" + i.l + " % #" + a.l + "] = " + v.l);
    }

    void callStatement() {
        static const Type kTypes[] = {T_VOID, T_INT, T_BOOL, T_STRING, T_DOUBLE};
        Type t = kTypes[rng.below(5)];
        Pair got;
        if (callReturning(t, -1, 1, got) || objectCall(t, 1, got))
            line(got.q + ";", t != T_VOID ? "local _ = " + got.l : got.l[0] == '(' ? ";" + got.l : got.l);
        else
            declareLocal();
    }

    void block(int statements) {
        open();
        for (int i = 0; i < statements; ++i) statement();
        close();
    }

    // One to four statements near the surface, one or two from depth 3 on, which keeps nested
    // bodies from swelling.
    int bodySize() { return 1 + rng.below(depth < 3 ? 4 : 2); }

    void statement() {
        // The chance to nest is 70 in 100 below depth 3, then falls by 9 per level: 58 at depth 3,
        // 49 at 4, down to 13 at 8. At 9 no further block is opened.
        const bool canNest = depth < 9 && rng.chance(depth < 3 ? 70 : 85 - depth * 9);
        int r = rng.below(100);
        if (!canNest || r < 50) {
            // Bodies start with declarations until there are two locals, so that later statements
            // have something to use.
            if (r < 18 || locals.size() < 2) return declareLocal();
            if (r < 40 && assignment()) return;
            if (r < 44) return arrayStore();
            // Lua has no continue, so both words become break there.
            if (r < 50 && inLoop && rng.chance(40)) return line(rng.chance(50) ? "break;" : "continue;", "break");
            return callStatement();
        }
        if (r < 64) {
            Pair c = expr(T_BOOL, -1, 0);
            line("if (" + c.q + ") {", "if " + c.l + " then");
            block(bodySize());
            if (rng.chance(45)) {
                line("} else {", "else");
                block(bodySize());
            }
            return line("}", "end");
        }
        const bool wasInLoop = inLoop;
        if (r < 74) {
            std::string i = name(false);
            Pair n = expr(T_INT, -1, 2);
            if (rng.chance(60)) {
                // The upper bound of a Lua for is included, hence the - 1: for n = 10 both run
                // from 0 to 9.
                line("for (int " + i + " = 0; " + i + " < " + n.q + "; " + i + "++) {",
                     "for " + i + " = 0, " + n.l + " - 1 do");
            } else {
                std::string step = std::to_string(1 + rng.below(3));
                // Counts down to 1 at the lowest in both texts: n = 7 with step 3 gives 7, 4, 1.
                line("for (int " + i + " = " + n.q + "; " + i + " > 0; " + i + " -= " + step + ") {",
                     "for " + i + " = " + n.l + ", 1, -" + step + " do");
            }
            open();
            // Added after open(), so the counter goes away with the loop's block.
            locals.push_back({i, T_INT, -1});
            inLoop = true;
            int k = bodySize();
            for (int s = 0; s < k; ++s) statement();
            inLoop = wasInLoop;
            close();
            return line("}", "end");
        }
        if (r < 81) {
            std::string i = name(false);
            Pair n = expr(T_INT, -1, 2);
            line("int " + i + " = " + n.q + ";", "local " + i + " = " + n.l);
            // Added before open(): this counter is declared ahead of the loop and stays usable
            // after it. The condition and the body may name it.
            locals.push_back({i, T_INT, -1});
            Pair c = expr(T_BOOL, -1, 2);
            line("while (" + i + " > 0 && " + paren(c).q + ") {", "while " + i + " > 0 and " + paren(c).l + " do");
            open();
            inLoop = true;
            // The countdown comes first in the body, so a continue further down cannot skip it.
            line(i + "--;", i + " = " + i + " - 1");
            int k = bodySize();
            for (int s = 0; s < k; ++s) statement();
            inLoop = wasInLoop;
            close();
            return line("}", "end");
        }
        if (r < 86) {
            std::string i = name(false);
            line("int " + i + " = " + std::to_string(1 + rng.below(9)) + ";",
                 "local " + i + " = " + std::to_string(1 + rng.below(9)));
            locals.push_back({i, T_INT, -1});
            line("do {", "repeat");
            open();
            inLoop = true;
            line(i + " -= 1;", i + " = " + i + " - 1");
            int k = bodySize();
            for (int s = 0; s < k; ++s) statement();
            inLoop = wasInLoop;
            close();
            // Built after close(), so the condition cannot name locals of the body. Lua's until
            // stops when its condition is true, which is why the whole test is negated.
            Pair c = expr(T_BOOL, -1, 2);
            return line("} while (" + i + " > 0 && " + paren(c).q + ");", "until not (" + i + " > 0 and " + paren(c).l + ")");
        }
        if (r < 93) {
            Pair v = expr(T_INT, -1, 1);
            std::string sw = name(false);
            // Lua has no switch: the value is kept in a local, evaluated once, and compared in a
            // chain of if and elseif.
            line("switch (" + v.q + ") {", "local " + sw + " = " + v.l);
            int cases = 1 + rng.below(4);
            int label = rng.below(5);
            inLoop = wasInLoop;
            for (int k = 0; k < cases; ++k) {
                // Each step is at least 1, so the labels rise and no two are equal: starting from
                // 2, steps of 1 and 4 give 3 and 7.
                label += 1 + rng.below(4);
                line("case " + std::to_string(label) + ":",
                     std::string(k ? "elseif " : "if ") + sw + " == " + std::to_string(label) + " then");
                block(bodySize());
                // For the quarn text only; the branches of the Lua chain do not run into each
                // other.
                out.q += indent + "    break;\n";
            }
            if (rng.chance(60)) {
                line("default:", "else");
                block(bodySize());
                out.q += indent + "    break;\n";
            }
            return line("}", "end");
        }
        line("try {", "local ok, err = pcall(function()");
        // A Lua break cannot leave the function that stands for the try block.
        const bool loopOutside = inLoop;
        inLoop = false;
        block(bodySize());
        // Restored before the catch part, which in Lua is a plain if outside the function, so a
        // break is possible there again.
        inLoop = loopOutside;
        static const char* const kCaught[] = {"Exception", "IllegalArgumentException", "IndexOutOfBoundsException",
                                              "NullPointerException"};
        // The Lua half holds two lines: one closes the pcall, the other tests its result. The
        // caught name is not added to locals, so no statement uses it.
        line("} catch (" + std::string(kCaught[rng.below(4)]) + " " + name(false) + ") {", "end)\nif not ok then");
        block(bodySize());
        line("}", "end");
    }

    // ---- declarations ------------------------------------------------------------------------

    std::vector<Var> parameters(int beforeClass) {
        // Zero to three parameters. They come into reach only when methodBody copies them into
        // locals.
        std::vector<Var> ps;
        int n = rng.below(4);
        for (int i = 0; i < n; ++i) {
            int cls;
            Type t = anyType(cls, beforeClass);
            ps.push_back({name(false), t, cls});
        }
        return ps;
    }
    static Pair parameterText(const std::vector<Var>& ps, const std::string& classes0, const std::vector<Class>& cs) {
        (void)classes0;
        Pair p;
        for (size_t i = 0; i < ps.size(); ++i) {
            if (i) p.q += ", ", p.l += ", ";
            p.q += (ps[i].type == T_OBJECT ? cs[ps[i].cls].name : typeName(ps[i].type));
            p.q += " " + ps[i].name;
            p.l += ps[i].name;
        }
        return p;
    }

    // Starts from fresh method-local state, but currentClass and indent must already be set by the
    // caller. owner is -1 for a global function; luaHead comes from the caller because only it
    // knows whether a dot, a colon or neither belongs in the name.
    void methodBody(const Method& m, int owner, const std::string& luaHead) {
        locals = m.params;
        blockMarks.clear();
        inStatic = m.isStatic;
        inLoop = false;
        depth = 0;
        Pair ps = parameterText(m.params, "", classes);
        std::string head = m.ret == T_OBJECT ? classes[m.retCls].name : typeName(m.ret);
        if (m.isStatic && owner >= 0) head = "static " + head;
        line(head + " " + m.name + "(" + ps.q + ") {", luaHead + "(" + ps.l + ")");
        // Brings depth to 1, the value by which close() knows not to write assignments after the
        // return.
        open();
        int n = 2 + rng.below(7);
        for (int i = 0; i < n; ++i) statement();
        if (m.ret != T_VOID) {
            Pair e = expr(m.ret, m.retCls, 0);
            line("return " + e.q + ";", "return " + e.l);
        }
        close();
        line("}", "end");
    }

    void classDeclaration() {
        const int self = int(classes.size());
        Class c;
        c.name = name(true);
        if (self > 0 && rng.chance(35)) c.base = rng.below(self);
        int nf = rng.below(5);
        for (int i = 0; i < nf; ++i) {
            int cls;
            Type t = anyType(cls, self);
            (rng.chance(20) ? c.statics : c.fields).push_back({name(false), t, cls});
        }
        int np = rng.below(3);
        for (int i = 0; i < np; ++i) c.ctorParams.push_back(rng.chance(60) ? T_INT : scalarType());
        int nm = 1 + rng.below(5);
        for (int i = 0; i < nm; ++i) {
            Method m;
            m.name = name(false);
            int cls;
            // cls is left unset for T_VOID, so it may be read only after testing for T_OBJECT, as
            // the assignment of retCls does.
            m.ret = rng.chance(20) ? T_VOID : anyType(cls, self);
            // An array result would find no caller: expr handles T_INTS before it gets to calls,
            // and callStatement does not ask for one.
            if (m.ret == T_INTS) m.ret = T_INT;
            m.retCls = m.ret == T_OBJECT ? cls : -1;
            m.params = parameters(self);
            m.isStatic = rng.chance(20);
            c.methods.push_back(m);
        }
        c.hasPlus = rng.chance(15) && !c.fields.empty();
        // Added with all signatures complete and before any text is written, so that initial
        // values and bodies can find the class's own members.
        classes.push_back(c);
        currentClass = self;

        // Stays valid to the end of the function because nothing below adds a class.
        const Class& k = classes[self];
        out.q += "\n";
        out.l += "\n";
        if (k.base >= 0) {
            // Methods and statics missing from the Lua table are looked up in the base's table
            // through __index.
            line("class " + k.name + " : " + classes[k.base].name + " {",
                 k.name + " = setmetatable({}, { __index = " + classes[k.base].name + " })");
        } else {
            line("class " + k.name + " {", k.name + " = {}");
        }
        // Objects have the class table as their metatable, and this entry lets them find its
        // methods.
        line("", k.name + ".__index = " + k.name);
        indent = "    ";
        // No locals and no object exist where static fields get their values, so only statics and
        // static methods may be named.
        locals.clear();
        inStatic = true;
        for (const Var& f : k.statics) {
            Pair e = f.type == T_OBJECT ? Pair{"nilptr", "nil"} : expr(f.type, f.cls, 2);
            line("static " + typeText(f.type, f.cls) + " " + f.name + " = " + e.q + ";", k.name + "." + f.name + " = " + e.l);
        }
        for (const Var& f : k.fields) {
            if (f.type != T_OBJECT && rng.chance(50)) {
                // An array has no literal, so T_INT merely stands in for the call and the next
                // line replaces the result. Lua tables need no field declarations and get a
                // comment.
                Pair e = literal(f.type == T_INTS ? T_INT : f.type);
                if (f.type == T_INTS) e = {"new int[" + std::to_string(2 + rng.below(9)) + "]", "ints(4)"};
                line(typeText(f.type, f.cls) + " " + f.name + " = " + e.q + ";", "-- field " + f.name);
            } else {
                line(typeText(f.type, f.cls) + " " + f.name + ";", "-- field " + f.name);
            }
        }

        // The constructor: parameters, the base's constructor, every field set.
        std::vector<Var> ctor;
        for (Type t : k.ctorParams) ctor.push_back({name(false), t, -1});
        Pair ps = parameterText(ctor, "", classes);
        line(k.name + "(" + ps.q + ") {", "function " + k.name + ".new(" + ps.l + ")");
        open();
        locals = ctor;
        // The constructor's parameters are assigned after open(), so the mark is set to 0 to make
        // close() drop them too.
        blockMarks.back() = 0;
        inStatic = false;
        if (k.base >= 0) {
            // The base constructor is chosen without widening: its
            // arguments are of the exact parameter types.
            Pair args;
            for (size_t i = 0; i < classes[k.base].ctorParams.size(); ++i) {
                const Type t = classes[k.base].ctorParams[i];
                Pair e;
                // int, String and bool take any expression, as none of their forms changes the
                // type. long and double could come out as a widened int, so they are limited to a
                // variable of the exact type or a literal.
                if (t == T_INT || t == T_STRING || t == T_BOOL || !rng.chance(50) || !pickVar(t, -1, e))
                    e = t == T_INT || t == T_STRING || t == T_BOOL ? expr(t, -1, 2) : literal(t);
                if (i) args.q += ", ", args.l += ", ";
                args.q += e.q;
                args.l += e.l;
            }
            // The Lua base constructor returns a finished object, and giving it this class's
            // metatable turns the same table into an object of the derived class, with the base's
            // fields already in it.
            line("super(" + args.q + ");", "local self = setmetatable(" + classes[k.base].name + ".new(" + args.l +
                                                  "), " + k.name + ")");
        } else {
            line("", "local self = setmetatable({}, " + k.name + ")");
        }
        for (const Var& f : k.fields) {
            Pair e = expr(f.type, f.cls, 1);
            line((rng.chance(40) ? "this." : "") + f.name + " = " + e.q + ";", "self." + f.name + " = " + e.l);
        }
        for (const Var& v : ctor)
            if (rng.chance(50)) line("", "-- uses " + v.name);
        // new is an ordinary function in Lua and must hand the object back itself.
        line("", "return self");
        close();
        line("}", "end");

        for (const Method& m : k.methods) {
            methodBody(m, self, std::string("function ") + k.name + (m.isStatic ? "." : ":") + m.name);
        }
        if (k.hasPlus) {
            std::string o = name(false);
            line(k.name + " operator + (" + k.name + " " + o + ") {", "function " + k.name + ".__add(self, " + o + ")");
            // Sets up by hand what methodBody does for other methods. No statement() is called
            // here, so the loop state does not matter.
            locals.clear();
            blockMarks.clear();
            inStatic = false;
            open();
            locals.push_back({o, T_OBJECT, self});
            Pair args = arguments(k.ctorParams, 1);
            Pair made = {"new " + k.name + "(" + args.q + ")", k.name + ".new(" + args.l + ")"};
            std::string r = name(false);
            line(k.name + " " + r + " = " + made.q + ";", "local " + r + " = " + made.l);
            // Only this class's own numeric fields are summed. The others, and those of the bases,
            // keep what the constructor gave them.
            for (const Var& f : k.fields) {
                if (f.type == T_INT || f.type == T_LONG || f.type == T_DOUBLE) {
                    line(r + "." + f.name + " = " + f.name + " + " + o + "." + f.name + ";",
                         r + "." + f.name + " = self." + f.name + " + " + o + "." + f.name);
                }
            }
            line("return " + r + ";", "return " + r);
            close();
            line("}", "end");
        }
        indent.clear();
        line("};", "");
        currentClass = -1;
    }

    void globalFunction() {
        Method m;
        m.name = name(false);
        int cls;
        m.ret = rng.chance(20) ? T_VOID : anyType(cls, int(classes.size()));
        if (m.ret == T_INTS) m.ret = T_INT;
        m.retCls = m.ret == T_OBJECT ? cls : -1;
        m.params = parameters(int(classes.size()));
        // Added before its body is written, so the function can call itself.
        functions.push_back(m);
        currentClass = -1;
        out.q += "\n";
        out.l += "\n";
        methodBody(functions.back(), -1, "function " + m.name);
    }

    void mainFunction() {
        Method m;
        m.name = "main";
        m.ret = T_INT;
        // The type list has no array of strings, so args is left out of locals and the calls below
        // do not use it.
        m.params = {{"args", T_STRING, -1}};
        currentClass = -1;
        out.q += "\n";
        out.l += "\n";
        locals.clear();
        line("int main(String[] args) {", "function main(args)");
        open();
        // Six calls into the rest of the program; where nothing fits, callStatement writes a
        // declaration instead.
        for (int i = 0; i < 6; ++i) callStatement();
        line("return 0;", "return 0");
        close();
        line("}", "end");
    }
};

}  // namespace detail

// A program of at least `bytes` bytes of quarn source, decided by `seed`.
inline Program generate(uint64_t seed, size_t bytes) { return detail::Generator(seed).run(bytes); }

}  // namespace compilegen
