// Native import blocks with calling conventions.
import "libc" {
    int cdecl puts(String s);
    long cdecl strlen(String s);
    int stdcall MessageBox(int owner, String text, String caption, int flags);
    void fastcall fastHash(long seed, int);
    double pascal legacyAverage(int count);
};

import {
};

class Native {
    import "libz" {
        int cdecl crc32(int crc, String data, int length);
    };
    int checksum(String data) { return crc32(0, data, data.length()); }
};

include ("lib/util.brsm", "lib/extra.brsm")
require ("core.brsm")

int main() {
    puts("hello");
    return 0;
}
