// The module of the native_env program: it reaches the program only through
// the environment it is given.  KNLMain keeps a duplicate of that
// environment for the module's functions and KNLExit gives it back; every
// handle the module makes it deletes, or returns as an object result.
#include <stdio.h>
#include <string.h>

#include <string>
#include <thread>

#include <knl.h>

static KNLEnv* env = nullptr;

static void say(const char* line) {
    fputs(line, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

KNLEXPORT kint KNLMain(KNLEnv* given, kint reason) {
    env = given->duplicate();
    char line[64];
    snprintf(line, sizeof line, "[nenv] KNLMain reason %d, duplicate %s", int(reason), env ? "made" : "missing");
    say(line);
    return 0;
}

KNLEXPORT kint KNLExit(KNLEnv* given) {
    given->release(env);
    env = nullptr;
    say("[nenv] KNLExit: duplicate released");
    return 0;
}

// The calling thread's Context (the program's own thread: never made here).
static void* here() {
    kbool created = true;
    void* context = env->attachThread(&created);
    return created ? nullptr : context;
}

static std::string report;

// ---- arrays ---------------------------------------------------------------------------------------

template <class T, class New, class Set, class Get>
static KObject* fill(const char* name, New make, Set set, Get get, const T* values, int n) {
    KObject* array = (env->*make)(n);
    T back[8] = {};
    bool ok = array && (env->*set)(array, 0, values, n) && (env->*get)(array, 0, back, n) &&
              memcmp(back, values, sizeof(T) * size_t(n)) == 0 && env->getArrayLength(array) == n &&
              env->checkArray(array) && env->getValueType(array) == 10;
    report += std::string(name) + (ok ? " ok " : " WRONG ");
    return array;
}

// kind: 1 byte, 2 char, 3 short, 4 int, 5 long, 6 double, 7 bool, 8 String.
KNLEXPORT KObject* KI_CDECL ne_array(kint kind) {
    static const kbyte bytes[] = {1, 2, 255};
    static const kchar chars[] = {'k', 'n', 'l'};
    static const int16_t shorts[] = {-3, 300, 32767};
    static const kint ints[] = {-7, 0, 2147483647};
    static const klong longs[] = {-1, 4294967296LL, 9000000000000000000LL};
    static const double doubles[] = {0.5, -2.25, 1024.0};
    static const kbool bools[] = {true, false, true};
    report.clear();
    switch (kind) {
        case 1: return fill("byte", &KNLEnv::newByteArray, &KNLEnv::setByteArrayRegion, &KNLEnv::getByteArrayRegion, bytes, 3);
        case 2: return fill("char", &KNLEnv::newCharArray, &KNLEnv::setCharArrayRegion, &KNLEnv::getCharArrayRegion, chars, 3);
        case 3: return fill("short", &KNLEnv::newShortArray, &KNLEnv::setShortArrayRegion, &KNLEnv::getShortArrayRegion, shorts, 3);
        case 4: return fill("int", &KNLEnv::newIntArray, &KNLEnv::setIntArrayRegion, &KNLEnv::getIntArrayRegion, ints, 3);
        case 5: return fill("long", &KNLEnv::newLongArray, &KNLEnv::setLongArrayRegion, &KNLEnv::getLongArrayRegion, longs, 3);
        case 6: return fill("double", &KNLEnv::newDoubleArray, &KNLEnv::setDoubleArrayRegion, &KNLEnv::getDoubleArrayRegion, doubles, 3);
        case 7: return fill("bool", &KNLEnv::newBoolArray, &KNLEnv::setBoolArrayRegion, &KNLEnv::getBoolArrayRegion, bools, 3);
        case 8: {
            KObject* array = env->newStringArray(3);
            const char* texts[] = {"alpha", "", "gamma!"};
            const kint lengths[] = {5, 0, 5};  // the last one's "!" is not part of it
            const char* back[3] = {};
            klong backLengths[3] = {};
            bool ok = array && env->setStringArrayRegion(here(), array, 0, texts, lengths, 3) &&
                      env->getStringArrayRegion(array, 0, back, backLengths, 3) && backLengths[0] == 5 &&
                      backLengths[1] == 0 && memcmp(back[2], "gamma", 5) == 0;
            report = ok ? "String ok " : "String WRONG ";
            return array;
        }
    }
    return nullptr;
}

KNLEXPORT kstring KI_CDECL ne_report() { return report.c_str(); }

// An Object[] of the two values, and a copy of element 1 of the program's
// array into a new handle.
KNLEXPORT KObject* KI_CDECL ne_objects(KObject* a, KObject* b) {
    KObject* array = env->newObjectArray(2);
    KObject both[2] = {};
    env->assign(&both[0], a);
    env->assign(&both[1], b);
    bool stored = env->setObjectArrayRegion(here(), array, 0, both, 2);
    KObject back[2] = {};
    bool read = env->getObjectArrayRegion(here(), array, 0, back, 2);
    report = std::string("objects ") + (stored && read && env->getValueType(&back[1]) == env->getValueType(b) ? "ok" : "WRONG");
    for (KObject& v : both) env->setInt(&v, 0);  // drop what they hold
    for (KObject& v : back) env->setInt(&v, 0);
    return array;
}

// Stores values into the program's own array from position 0 on; answers
// how many went in before one did not fit its element class.
KNLEXPORT kint KI_CDECL ne_store(KObject* array, KObject* a, KObject* b, KObject* c) {
    KObject* items[] = {a, b, c};
    kint stored = 0;
    for (KObject* item : items) {
        if (!env->setObjectArrayRegion(here(), array, stored, item, 1)) break;
        ++stored;
    }
    return stored;
}

// ---- strings and fields ---------------------------------------------------------------------------

KNLEXPORT KObject* KI_CDECL ne_shout(KObject* text) {
    const char* bytes = nullptr;
    kint length = 0;
    if (!env->getString(text, &bytes, &length)) return nullptr;
    std::string loud(bytes, size_t(length));
    for (char& c : loud) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
    loud += "!";
    KObject* result = env->newValue();
    env->setString(here(), result, loud.data(), kint(loud.size()));
    return result;
}

// Field 0 plus field 1 of the object plus its static field 0; then field 1
// becomes the sum.
KNLEXPORT kint KI_CDECL ne_fields(KObject* object) {
    kint x = 0, y = 0, s = 0;
    if (!env->getInt(env->getField(object, 0), &x) || !env->getInt(env->getField(object, 1), &y) ||
        !env->getInt(env->getStaticField(object, 0), &s))
        return -1;
    env->setInt(env->getField(object, 1), x + y + s);
    return x + y + s;
}

// ---- classes, instances and calls -------------------------------------------------------------------

KNLEXPORT KObject* KI_CDECL ne_new(kstring path) {
    KObject* cls = env->getClass(env->findClass(path));
    if (cls == nullptr) return nullptr;
    KObject* made = env->newInstance(here(), cls);
    env->deleteValue(cls);
    return made;
}

KNLEXPORT kbool KI_CDECL ne_is(KObject* object, kstring path, kbool subclasses) {
    KObject* cls = env->getClass(env->findClass(path));
    kbool answer = env->isInstanceOf(object, cls, subclasses);
    env->deleteValue(cls);
    return answer;
}

KNLEXPORT kbool KI_CDECL ne_subclass(kstring path, kstring base) {
    KObject* a = env->getClass(env->findClass(path));
    KObject* b = env->getClass(env->findClass(base));
    kbool answer = env->isSubclassOf(a, b);
    env->deleteValue(a);
    env->deleteValue(b);
    return answer;
}

KNLEXPORT void KI_CDECL ne_throw(kstring text) { env->throwException(here(), text); }

// Calls the method of that name on the object with the two arguments.
static kint callByName(void* context, KObject* object, const char* name, kint a, kint b) {
    void* method = env->getMethodEntry(env->findMethodIndex(name));
    KObject* first = env->newValue();
    KObject* second = env->newValue();
    env->setInt(first, a);
    env->setInt(second, b);
    env->pushValue(context, first);
    env->pushValue(context, second);
    env->deleteValue(first);
    env->deleteValue(second);
    KObject* result = env->invokeMethod(context, object, method, 2);
    kint answer = -1;
    if (result && !env->getInt(result, &answer)) answer = -2;
    env->deleteValue(result);
    return answer;
}

KNLEXPORT kint KI_CDECL ne_call(KObject* object, kstring name, kint a, kint b) {
    return callByName(here(), object, name, a, b);
}

// A thread of the module's own: a call with the program thread's Context
// runs nothing; then it attaches (twice: one Context), calls the method
// through its own Context and detaches.
KNLEXPORT kstring KI_CDECL ne_thread(KObject* object, kstring name) {
    void* programThread = here();
    void* method = env->getMethodEntry(env->findMethodIndex(name));
    std::string line;
    std::thread worker([&] {
        KObject* stray = env->invokeMethod(programThread, object, method, 0);
        line += stray == nullptr ? "wrong thread: null; " : "wrong thread: RAN; ";
        kbool created = false, again = true;
        void* context = env->attachThread(&created);
        void* same = env->attachThread(&again);
        line += std::string("attach: ") + (created ? "made" : "found") + ", again: " + (again ? "made" : "found") +
                (same == context ? " (same)" : " (DIFFERENT)") + "; ";
        line += "call: " + std::to_string(callByName(context, object, name, 20, 22)) + "; ";
        env->detachThread(context);
        line += "detached";
    });
    worker.join();
    report = line;
    return report.c_str();
}
