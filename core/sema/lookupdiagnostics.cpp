// The command line's detail for lookup and resolution errors: what the
// analysis found (classes with their template arguments, methods with their
// parameters, values with their types and where each was declared) and the
// arguments a failed call was given.  Each printer only appends to the
// message its caller is building; the caller reports it.  The language
// service leaves these hooks empty, so its messages carry no detail.
#include "compilecontext.h"
#include "nodeaccess.h"
#include "variant.h"

namespace {

// An empty handle gives an empty string, so the printers can pass the result to %s without testing
// the object first.
const char* nameOf(const ObjectHandle<IRObject>& o) { return o.empty() ? "" : o->name().c_str(); }
const char* fullNameOf(const ObjectHandle<IRObject>& o) { return o.empty() ? "" : o->fullName().c_str(); }

// The name a template declared in the program gives to its i-th parameter.
const char* templateParameterName(const ObjectHandle<IRObject>& origin, uint64_t i) {
    // Parameters are the children of the declaration's child 0, in the order of the template
    // arguments. A parameter node that is empty or has no text is shown as "unknow".
    const AstNode declaration = origin->declarationNode();
    const AstNode parameters = nodeaccess::child(declaration.node, 0);
    const AstNode parameter = nodeaccess::child(parameters.node, i);
    if (parameter.empty() || parameter->text.length == 0) return "unknow";
    return parameter->text.c_str();
}

}  // namespace

// Appends nothing for an empty node. Without a context a placeholder stands in for the file name,
// but the position is still printed.
void diagSourcePosition(CompileContext* context, const AstNode& node, nystl::nystring& out) {
    if (node.empty()) return;
    nystl::nystring where = context ? context->sourceFileName(node) : nystl::nystring("<未知的源文件>");
    where.append_format("(行:%d, 字:%d)", int(node->line + 1), int(node->column + 1));
    out.append_string(where);
}

// Adds text only for a class made from a template: first the template, then one line per argument
// pairing the parameter's name with the type given. An empty argument for a parameter T reads "T =
// nilptr[]".
void diagDescribeType(const ObjectHandle<IRObject>& cls, nystl::nystring& out) {
    if (cls.empty()) return;
    ObjectHandle<IRObject> origin(cls->templateOrigin());
    if (origin.empty()) return;
    out.append_format("\n 模板: %s [%s]", nameOf(origin), fullNameOf(origin));
    const IRResultVector& arguments = cls->templateArgs;
    for (uint64_t i = 0; i < arguments.count; ++i) {
        const ObjectHandle<IRObject>& argument = arguments.data[i].object;
        out.append_format("\n %s = %s[%s]", templateParameterName(origin, i),
                          argument.empty() ? "nilptr" : nameOf(argument), fullNameOf(argument));
    }
}

namespace {

// Every entry is numbered by its place in the list, empty ones included, so an empty second entry
// still prints "2:". An object that is none of the three kinds gets only its number and, where it
// has a declaration, the position.
void printObjects(CompileContext* context, IRResultVector& candidates, nystl::nystring& out) {
    for (uint64_t k = 0; k < candidates.count; ++k) {
        const ObjectHandle<IRObject>& o = candidates.data[k].object;
        out.append_format("%d:", int(k + 1));
        if (o.empty()) {
            out.append_cstr("\n\n");
            continue;
        }
        if (o->isKind(KIND_CLASS)) {
            out.append_format("类:%s = :%s [%s]\n", nameOf(o), "class", fullNameOf(o));
            diagDescribeType(o, out);
        } else if (o->isKind(KIND_FUNCTION)) {
            out.append_format("方法:%s = [%s]\n", nameOf(o), fullNameOf(o));
        } else if (o->isKind(KIND_VARIABLE)) {
            ObjectHandle<IRObject> t = o->typeOf();
            // A variable whose type is not known shows "?" for both type names.
            out.append_format("对象:%s = 类型:%s [%s]\n", nameOf(o), t.empty() ? "?" : nameOf(t),
                              t.empty() ? "?" : fullNameOf(t));
        }
        diagSourcePosition(context, o->declarationNode(), out);
        out.append_cstr("\n\n");
    }
    out.append_cstr("\n");
}

// The lines are collected apart because the heading depends on whether any class turns up. Entries
// that are empty or not classes are passed over, and if nothing is left a single sentence says
// that no type was found.
void printTypes(IRResultVector& candidates, nystl::nystring& out) {
    nystl::nystring lines;
    bool found = false;
    for (uint64_t k = 0; k < candidates.count; ++k) {
        const ObjectHandle<IRObject>& o = candidates.data[k].object;
        if (o.empty() || !o->isKind(KIND_CLASS)) continue;
        found = true;
        lines.append_format("\n:%s [%s]", nameOf(o), fullNameOf(o));
        // Goes to lines, not to out, so that the template detail stays beneath its class.
        diagDescribeType(o, lines);
    }
    if (!found) {
        out.append_cstr("\n找不到类型.\n\n");
        return;
    }
    out.append_cstr("\n找到的类:\n");
    out.append_string(lines);
    out.append_cstr("\n");
}

// Works like printTypes, but for methods. The number is the place in the whole candidate list, so
// gaps can appear: with a class first and a method second, the only line is numbered 2.
void printMethods(IRResultVector& candidates, nystl::nystring& out) {
    nystl::nystring lines;
    bool found = false;
    for (uint64_t k = 0; k < candidates.count; ++k) {
        const ObjectHandle<IRObject>& m = candidates.data[k].object;
        if (m.empty() || !m->isKind(KIND_FUNCTION)) continue;
        found = true;
        lines.append_format("\n方法 %d: %s [%s]", int(k + 1), nameOf(m), fullNameOf(m));
        // A method without parameters gets a short remark instead of a count and a list.
        const uint64_t count = m->paramCount();
        if (count == 0) {
            lines.append_cstr(" 无参数要求.");
        } else {
            lines.append_format("\n\t要求%d个参数:\n", int(count));
            m->appendParameterList(lines);
        }
    }
    if (!found) {
        out.append_cstr("\n找不到方法.\n\n");
        return;
    }
    out.append_cstr("\n找到的方法:\n");
    out.append_string(lines);
    out.append_cstr("\n");
}

// Each inner vector holds the possible meanings of one argument, in call order. A call without
// arguments gets its own sentence and ends there.
void printArguments(nystl::nyvector<IRResultVector>& arguments, nystl::nystring& out) {
    if (arguments.count == 0) {
        out.append_cstr("\n没有输入参数.\n");
        return;
    }
    out.append_cstr("\n输入的参数:\n");
    for (uint64_t i = 0; i < arguments.count; ++i) {
        IRResultVector& meanings = arguments.data[i];
        // The count takes in empty meanings, which the loop below skips: of three meanings with an
        // empty second one, 3 is announced and numbers 1 and 3 can follow.
        out.append_format("参数%d (%d个可用):", int(i + 1), int(meanings.count));
        for (uint64_t j = 0; j < meanings.count; ++j) {
            const ObjectHandle<IRObject>& o = meanings.data[j].object;
            if (o.empty()) continue;
            if (o->isKind(KIND_CLASS)) {
                out.append_format("%s = 类型:%s [%s]\n", nameOf(o), "class", fullNameOf(o));
                diagDescribeType(o, out);
            } else if (o->isKind(KIND_FUNCTION)) {
                out.append_cstr("\n");
                out.append_format("\n\t待选参数 %d [%s] = 类型:%s [%s]\n", int(j + 1), nameOf(o), "Method",
                                  fullNameOf(o));
                diagDescribeType(o, out);
            } else {
                // Reached by everything that is neither class nor method. The type is shown here,
                // as what matters for matching a parameter.
                ObjectHandle<IRObject> t = o->typeOf();
                out.append_format("\n\t待选参数 %d [%s] = 类型:%s [%s]\n", int(j + 1), nameOf(o),
                                  t.empty() ? "?" : nameOf(t), t.empty() ? "?" : fullNameOf(t));
            }
        }
    }
    out.append_cstr("\n");
}

// Takes bare object handles, not results. An empty entry keeps its number and prints empty names;
// only its parameter list is left out.
void printCandidates(ObjectHandleVector& entries, nystl::nystring& out) {
    for (uint64_t i = 0; i < entries.count; ++i) {
        const ObjectHandle<IRObject>& o = entries.data[i];
        out.append_format("\t\n%d : %s [%s]", int(i + 1), nameOf(o), fullNameOf(o));
        if (!o.empty()) o->appendParameterList(out);
    }
    out.append_cstr("\n");
}

}  // namespace

// Sets these five hooks and leaves the others in coreVariantHooks alone, such as those for casts
// and bad char literals. It has to run before the analysis whose errors should carry the detail.
void installLookupDiagnostics() {
    coreVariantHooks.diagPrintObject = printObjects;
    coreVariantHooks.diagTypeNotFound = printTypes;
    coreVariantHooks.diagMethodNotFound = printMethods;
    coreVariantHooks.diagCallArguments = printArguments;
    coreVariantHooks.diagMethodCandidates = printCandidates;
}
