// JSON documents built from a program: an inner object changed after its
// insertion shows in the document; the same object put into a second
// document is copied; inserting a document into itself; array indexes; put
// at the length; a nil String value; a subclass with a field of its own.
void say(String line) { _system_.consoleWrite(line + "\n"); }

class Tagged : JsonObject {
    long v;
    Tagged() {
        super();
        v = 5;
    }
};

void circular(String what, JsonObject into, JsonObject value) {
    try {
        into.put("loop", value);
        say(what + ": inserted");
    } catch (IllegalArgumentException e) {
        say(what + ": " + e.getMessage());
    }
}

void element(JsonArray a, int index) {
    try {
        say("element " + index + ": " + a.getInt(index));
    } catch (IllegalArgumentException e) {
        say("element " + index + ": " + e.getMessage());
    }
}

int main(String[] args) {
    JsonObject doc = new JsonObject();
    JsonObject inner = new JsonObject();
    doc.put("inner", inner);
    inner.put("late", 1);
    say("changed after insertion: " + doc.toString(false));

    JsonObject other = new JsonObject();
    other.put("copy", inner);
    inner.put("later", 2);
    say("first: " + doc.toString(false));
    say("second: " + other.toString(false));

    circular("into itself", doc, doc);
    circular("into its member", inner, doc);
    say("unchanged: " + doc.toString(false));

    JsonArray a = new JsonArray();
    a.put(1);
    a.put(2);
    element(a, 2);
    element(a, -1);
    a.put(2, 5);
    a.put(0, 9);
    say("put at length, then at 0: " + a.toString(false) + " length " + a.length());
    try {
        a.put(4, 0);
    } catch (IllegalArgumentException e) {
        say("put at 4: " + e.getMessage());
    }
    a.put(true);
    a.put(2.5);
    a.put("s");
    String none = nilptr;
    a.put(none);
    doc.put("nil", none);
    say("array: " + a.toString(false) + ", isNull(6) " + a.isNull(6));
    bool removed = a.remove(0);
    say("removed " + removed + ": " + a.toString(false));
    doc.put("list", a);
    say("document: " + doc.toString(false));
    say("formatted:\n" + doc.toString(true));

    Tagged t = new Tagged();
    t.put("n", 1);
    say("subclass: v " + t.v + ", " + t.toString(false) + ", v " + t.v);
    t.v = 7;
    say("subclass after store: v " + t.v + ", n " + t.getInt("n"));
    return 0;
}
