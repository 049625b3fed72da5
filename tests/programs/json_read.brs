// JSON documents read from a program: typed reads, getString of each kind of
// member, keys matched without case, duplicate keys, a member that outlives
// its removal, identity in equals and clone, and the parse error's message.
void say(String line) { _system_.consoleWrite(line + "\n"); }

String shown(String s) {
    if (s == nilptr) return "nil";
    return "[" + s + "]";
}

void parse(String text) {
    try {
        JsonObject o = new JsonObject(text);
        say("parsed: " + o.toString(false));
    } catch (IllegalArgumentException e) {
        say("error: " + shown(e.getMessage()));
    } catch (NullPointerException e) {
        say("error: NullPointerException");
    }
}

int main(String[] args) {
    JsonObject doc = new JsonObject(" \t\n{\"i\": 3, \"d\": 2.5, \"t\": true, \"n\": null, \"s\": \"text\", \"a\": [1, 2, {\"x\": -2.9}]}");
    say("getInt i " + doc.getInt("i") + ", getDouble d " + doc.getDouble("d") + ", getBool t " + doc.getBool("t"));
    say("absent: " + doc.getInt("none") + " " + doc.getBool("none") + " " + shown(doc.getString("none")));
    say("getString i " + shown(doc.getString("i")));
    say("getString d " + shown(doc.getString("d")));
    say("getString t " + shown(doc.getString("t")));
    say("getString n " + shown(doc.getString("n")));
    say("getString a " + shown(doc.getString("a")));
    say("getString s " + shown(doc.getString("s")));
    say("keys without case: " + doc.has("I") + " " + doc.getInt("I") + " " + doc.has("none"));
    say("isNull: n " + doc.isNull("n") + ", none " + doc.isNull("none") + ", i " + doc.isNull("i"));

    JsonArray a = doc.getArray("a");
    say("array length " + a.length() + ", isArray " + a.isArray() + ", getArray of i " + (doc.getArray("i") == nilptr));
    JsonObject x = (JsonObject)a.get(2);
    say("x " + x.getDouble("x") + " as int " + x.getInt("x"));
    JsonObject num = (JsonObject)doc.get("d");
    say("member d: getInt " + num.getInt() + ", getDouble " + num.getDouble() + ", name " + num.getName());

    JsonObject dup = new JsonObject("{\"k\": 1, \"K\": 2}");
    say("duplicate keys: first " + dup.getInt("k"));
    bool removed = dup.remove("k");
    say("removed " + removed + ", then " + dup.getInt("k"));
    say("remove absent: " + dup.remove("zzz"));

    JsonArray inner = (JsonArray)doc.get("a");
    JsonArray again = (JsonArray)doc.get("A");
    say("two gets equal: " + inner.equals(again) + ", clone equal: " + doc.equals(doc.clone()));
    JsonNode kept = doc.get("s");
    doc.remove("s");
    say("after removal: " + ((JsonObject)kept).getString() + ", doc has s " + doc.has("s"));
    JsonNode first = doc.child();
    say("first child " + first.getName() + ", next " + first.next().getName());

    parse("{\"a\":1,}");
    parse("[1, 2");
    parse(nilptr);
    parse("{\"a\": [true, false]}");
    return 0;
}
