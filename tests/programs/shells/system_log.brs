// _system_.log: the system log gets an entry only when bSys is true, with the
// level as its priority (and "nilptr" for a nil text).
int main(String[] args) {
    _system_.log("quarn", 3, "not for the system log", false);
    _system_.log("quarn", 4, "for the system log", true);
    _system_.log("quarn", 6, nilptr, true);
    _system_.log("quarn", 5, "", true);
    _system_.consoleWrite("logged\n");
    return 0;
}
