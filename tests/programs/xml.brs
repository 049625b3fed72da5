// XML documents from a program: walking parsed elements by name, the
// attributes of an element, documents built in code and printed with and
// without indentation, removal, the parser's errors, entities and a
// DOCTYPE that is skipped, nodes under an attribute, and texts and trees
// nested too deep for the parser and the printer.  Operands of one
// expression are not evaluated left to right, so calls that change a
// document stand in statements of their own.
void say(String line) { _system_.consoleWrite(line + "\n"); }

String shown(String s) {
    if (s == nilptr) return "nil";
    return "[" + s + "]";
}

String nameOf(KDomNode n) {
    if (n == nilptr) return "nil";
    return n.getName() + "=" + n.getValue();
}

void parse(String what, String text) {
    try {
        KDomNode doc = new KDomNode(text);
        say(what + ": " + shown(doc.toString(false)));
    } catch (IllegalArgumentException e) {
        say(what + ": IllegalArgumentException " + e.getMessage());
    }
}

String repeated(String s, int times) {
    String all = "";
    for (int i = 0; i < times; i++) all = all + s;
    return all;
}

int main(String[] args) {
    // Walking by element names.
    KDomNode doc = new KDomNode("<a><b>t</b><b>u</b><c/></a>");
    KDomNode first = doc.child("a").child("b");
    say("first b: " + nameOf(first) + ", next b: " + nameOf(first.next("b")));
    say("next c: " + nameOf(first.next("c")) + ", next d: " + nameOf(first.next("d")));
    say("any child of a: " + nameOf(doc.child("a").child(nilptr)) + ", data child: " + shown(first.child("").getValue()));
    say("next on the document: " + nameOf(doc.next(nilptr)) + ", document name " + shown(doc.getName()));

    // Only a declaration and a comment: no children.
    KDomNode empty = new KDomNode("<?xml version=\"1.0\"?><!-- nothing -->");
    say("declaration and comment: child " + nameOf(empty.child(nilptr)) + ", printed " + shown(empty.toString(false)));

    // Attributes as KDomNodes.
    KDomNode attrs = new KDomNode("<e x='1' y=\"2\"/><f/>");
    KDomNode x = attrs.child("e").attribute();
    say("attribute: " + nameOf(x) + ", next " + nameOf(x.next(nilptr)) + ", next y " + nameOf(x.next("y"))
        + ", next z " + nameOf(x.next("z")));
    say("no attributes: " + nameOf(attrs.child("f").attribute()) + ", attribute of an attribute: " + nameOf(x.attribute()));
    say("attribute's child " + nameOf(x.child(nilptr)) + ", put " + nameOf(x.put("k", "v")) + ", putAttribute "
        + x.putAttribute("k", "v") + ", toString " + shown(x.toString(true)));

    // A document built in code.
    KDomNode built = new KDomNode();
    KDomNode root = built.createNode("root");
    bool seven = root.putAttribute("id", "7");
    bool eight = root.putAttribute("id", "8");
    say("putAttribute: " + seven + " " + eight);
    KDomNode item = root.put("item", "a<b & \"c\"");
    root.createCommentNode("note");
    root.createPINode("pi");
    KDomNode list = root.createNode("list");
    list.put("one", "1");
    list.put("two", "2");
    say("flat: " + built.toString(false));
    say("indented:\n" + built.toString(true) + "(end)");
    say("subtree: " + list.toString(false) + ", item value " + shown(item.getValue()));

    // Nodes made under an attribute are never printed.
    KDomNode id = root.attribute();
    KDomNode loose = id.createNode("loose");
    say("under an attribute: " + nameOf(loose) + ", next " + nameOf(loose.next(nilptr)) + ", printed "
        + shown(root.toString(false)));

    // Removal.
    bool once = root.removeNode(list);
    bool twice = root.removeNode(list);
    bool grandchild = built.removeNode(item);
    say("remove list: " + once + ", again " + twice + ", grandchild " + grandchild);
    once = root.removeNode(id);
    twice = root.removeNode(id);
    say("remove attribute: " + once + ", again " + twice);
    say("after removal: " + built.toString(false) + ", removed still readable " + list.toString(false));
    say("removed node's next: " + nameOf(list.next(nilptr)));
    try {
        root.removeNode(doc.child("a"));
    } catch (IllegalArgumentException e) {
        say("other document: IllegalArgumentException " + e.getMessage());
    }
    try {
        root.removeNode(nilptr);
    } catch (NullPointerException e) {
        say("remove nilptr: NullPointerException");
    }

    // Misuse.
    try {
        new KDomNode("");
    } catch (IllegalArgumentException e) {
        say("empty text: " + e.getMessage());
    }
    try {
        root.createNode("");
    } catch (IllegalArgumentException e) {
        say("empty name: " + e.getMessage());
    }
    try {
        root.createCommentNode(nilptr);
    } catch (IllegalArgumentException e) {
        say("empty comment: " + e.getMessage());
    }
    try {
        root.put("k", "");
    } catch (IllegalArgumentException e) {
        say("empty value: " + e.getMessage());
    }
    try {
        root.putAttribute("", "v");
    } catch (IllegalArgumentException e) {
        say("empty attribute name: " + e.getMessage());
    }

    // The parser's errors, entities and DOCTYPE.
    parse("unclosed", "<a>");
    parse("no element name", "< a/>");
    parse("attribute without =", "<a b/>");
    parse("attribute without quote", "<a b=1/>");
    parse("bad numeric entity", "<a>&#xZ;</a>");
    parse("text before", "x<a/>");
    parse("doctype", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>");
    KDomNode entities = new KDomNode("<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e; &lt;&amp;&#65;&#x42;&quot;</a>");
    say("entity values: " + shown(entities.child("a").getValue()));
    parse("cdata", "<a><![CDATA[<x>]]></a>");

    // Nesting beyond what the parser and the printer take.
    String ten = repeated("<a>", 10);
    String deep = ten;
    for (int i = 0; i < 4; i++) deep = repeated(deep, 10);
    say("deep text: " + deep.length() + " bytes");
    parse("deep", deep);
    KDomNode thousand = new KDomNode(repeated("<a>", 1000) + repeated("</a>", 1000));
    say("1000 deep: " + thousand.toString(false).length() + " bytes printed");
    parse("1001 deep", repeated("<a>", 1001) + repeated("</a>", 1001));
    KDomNode tall = new KDomNode();
    KDomNode top = tall.createNode("n");
    KDomNode n = top;
    for (int i = 0; i < 100000; i++) n = n.createNode("n");
    try {
        say("tall tree: " + tall.toString(true).length());
    } catch (IllegalArgumentException e) {
        say("tall tree: IllegalArgumentException " + e.getMessage());
    }
    say("tall tree's leaf: " + nameOf(n) + ", after it " + nameOf(n.next(nilptr)));
    say("done");
    return 0;
}
