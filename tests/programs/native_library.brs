// Modules loaded and freed while the program runs (module
// tests/native/modules/nlib.cpp): calls before loading and after freeing
// find nothing, a module loads again after it was freed, a failed load
// leaves its class not loaded, and each entry point runs once per load.
class Ext : Library {
    import {
        int cdecl nl_add(int a, int b);
    };
    static void load(String path) { loadLibrary(path); }
    static void free() { freeLibrary(); }
    static int add(int a, int b) { return nl_add(a, b); }
};

// Its table names a function the module does not have.
class Broken : Library {
    import {
        int cdecl nl_add(int a, int b);
        int cdecl nl_not_there();
    };
    static void load(String path) { loadLibrary(path); }
    static void free() { freeLibrary(); }
    static int add(int a, int b) { return nl_add(a, b); }
};

void say(String line) { _system_.consoleWrite(line + "\n"); }

void tryAdd(String label) {
    try {
        say(label + ": " + Ext.add(1, 2));
    } catch (Exception e) {
        say(label + ": " + e.getMessage());
    }
}

int main(String[] args) {
    tryAdd("before loading");
    try {
        Ext.free();
    } catch (Exception e) {
        say("free before loading: " + e.getMessage());
    }
    Ext.load("nlib");
    tryAdd("loaded");
    Ext.load("nlib");
    tryAdd("loaded twice");
    Ext.free();
    tryAdd("after free");
    Ext.load("nlib");
    tryAdd("loaded again");

    String missing = "no_such_module_q7";
    try {
        Broken.load(missing);
        say("missing module: WRONG");
    } catch (Exception e) {
        say("missing module names the path: " + (e.getMessage().indexOf(missing) >= 0));
    }
    try {
        Broken.load("nlib");
        say("missing function: WRONG");
    } catch (Exception e) {
        say("missing function: " + e.getMessage());
    }
    try {
        say("Broken after the failed load: " + Broken.add(1, 2));
    } catch (Exception e) {
        say("Broken after the failed load: " + e.getMessage());
    }
    try {
        Broken.free();
    } catch (Exception e) {
        say("Broken free: " + e.getMessage());
    }

    // Library itself has no import table: nothing is loaded.
    Library.loadLibrary("nlib");
    say("Library.loadLibrary: nothing happened");
    // The failed load opened the same module and closed it again: Ext's
    // bindings stayed, the module's own state (its load count) too.
    tryAdd("still loaded");
    Ext.free();
    tryAdd("freed again");
    Ext.load("nlib");
    say("main returns with Ext loaded: its KNLExit runs once more, at the end");
    return 0;
}
