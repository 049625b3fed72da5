// Crypto from a program: the MD5 and SHA-1 test vectors fed whole and in
// pieces; RSA key generation, its limits and sizes; PKCS #1 and raw
// transformations both ways and the padding codes refused; keys exported in
// DER and loaded into new holders; the range checks; and handles that are
// nil, closed, invented or of another family refused without harm.
void say(String line) { _system_.consoleWrite(line + "\n"); }

String hex(byte[] b) {
    String digits = "0123456789abcdef";
    String s = "";
    for (int i = 0; i < b.length; i++) {
        int v = b[i];
        v = v & 255;
        s = s + digits.charAt(v / 16) + digits.charAt(v % 16);
    }
    return s;
}

bool same(byte[] a, byte[] b) {
    if (a.length != b.length) return false;
    for (int i = 0; i < a.length; i++) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

byte[] filled(int n, int first) {
    byte[] b = new byte[n];
    for (int i = 0; i < n; i++) b[i] = (i * 7 + 3) % 256;
    b[0] = first;
    return b;
}

// The digest of the text fed whole, and fed in pieces of `step` bytes.
String md5Of(String text, int step) {
    byte[] data = text.getBytes();
    long h = Crypto.Md5Init();
    if (step <= 0) {
        Crypto.Md5Update(h, data, 0, data.length);
    } else {
        for (int at = 0; at < data.length; at += step) {
            int n = data.length - at;
            if (n > step) n = step;
            Crypto.Md5Update(h, data, at, n);
        }
    }
    Crypto.MD5Final(h);
    String digest = hex(Crypto.MD5Get(h));
    Crypto.MD5Close(h);
    return digest;
}

String sha1Of(String text, int step) {
    byte[] data = text.getBytes();
    long h = Crypto.SHA1Init();
    if (step <= 0) {
        Crypto.SHA1Update(h, data, 0, data.length);
    } else {
        for (int at = 0; at < data.length; at += step) {
            int n = data.length - at;
            if (n > step) n = step;
            Crypto.SHA1Update(h, data, at, n);
        }
    }
    Crypto.SHA1Final(h);
    String digest = hex(Crypto.SHA1Get(h));
    Crypto.SHA1Close(h);
    return digest;
}

void digests(String text) {
    String whole = md5Of(text, 0);
    bool pieces = whole.equals(md5Of(text, 1)) && whole.equals(md5Of(text, 7)) && whole.equals(md5Of(text, 64));
    String sha = sha1Of(text, 0);
    bool shaPieces = sha.equals(sha1Of(text, 1)) && sha.equals(sha1Of(text, 13)) && sha.equals(sha1Of(text, 64));
    say("\"" + text + "\" md5 " + whole + " pieces " + pieces + " sha1 " + sha + " pieces " + shaPieces);
}

void transform(String what, long h, int kind, byte[] data, int offset, int length, int padding) {
    try {
        byte[] out;
        if (kind == 0) out = Crypto.RSAPublicEncrypto(h, data, offset, length, padding);
        else if (kind == 1) out = Crypto.RSAPrivateDecrypto(h, data, offset, length, padding);
        else if (kind == 2) out = Crypto.RSAPrivateEncrypto(h, data, offset, length, padding);
        else out = Crypto.RSAPublicDecrypto(h, data, offset, length, padding);
        say(what + ": " + out.length + " bytes");
    } catch (NullPointerException e) {
        say(what + ": " + "NullPointerException");
    } catch (IndexOutOfBoundsException e) {
        say(what + ": " + "IndexOutOfBoundsException");
    } catch (IllegalArgumentException e) {
        say(what + ": " + "IllegalArgumentException " + e.getMessage());
    }
}

// A call on a handle that must be refused.
void refused(String what, long h, int which) {
    try {
        byte[] tiny = {1, 2, 3};
        if (which == 0) Crypto.Md5Update(h, tiny, 0, 3);
        else if (which == 1) Crypto.MD5Get(h);
        else if (which == 2) Crypto.MD5Close(h);
        else if (which == 3) Crypto.SHA1Final(h);
        else if (which == 4) Crypto.SHA1Close(h);
        else if (which == 5) Crypto.RSAEncryptoMaxSize(h);
        else if (which == 6) Crypto.RSAGetPublicKey(h);
        else Crypto.RSAClose(h);
        say(what + ": accepted");
    } catch (NullPointerException e) {
        say(what + ": " + "NullPointerException");
    } catch (IndexOutOfBoundsException e) {
        say(what + ": " + "IndexOutOfBoundsException");
    } catch (IllegalArgumentException e) {
        say(what + ": " + "IllegalArgumentException " + e.getMessage());
    }
}

int main(String[] args) {
    // RFC 1321's suite and FIPS 180-1's two texts, through both digests.
    digests("");
    digests("a");
    digests("abc");
    digests("message digest");
    digests("abcdefghijklmnopqrstuvwxyz");
    digests("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    digests("12345678901234567890123456789012345678901234567890123456789012345678901234567890");
    digests("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");

    // A million times 'a', a thousand bytes at a time.
    byte[] thousand = new byte[1000];
    for (int i = 0; i < 1000; i++) thousand[i] = 97;
    long s = Crypto.SHA1Init();
    long m = Crypto.Md5Init();
    for (int i = 0; i < 1000; i++) {
        Crypto.SHA1Update(s, thousand, 0, 1000);
        Crypto.Md5Update(m, thousand, 0, 1000);
    }
    Crypto.SHA1Final(s);
    Crypto.MD5Final(m);
    say("a million a: sha1 " + hex(Crypto.SHA1Get(s)) + " md5 " + hex(Crypto.MD5Get(m)));
    // A second final changes nothing; an update after it is ignored.
    Crypto.SHA1Final(s);
    Crypto.SHA1Update(s, thousand, 0, 1000);
    say("sha1 after a second final: " + hex(Crypto.SHA1Get(s)));
    Crypto.SHA1Close(s);
    Crypto.MD5Close(m);

    // Ranges: the end, negative parts, a nil array; SHA-1 takes the low 32
    // bits of its long offset and length.
    byte[] four = {97, 98, 99, 100};
    m = Crypto.Md5Init();
    s = Crypto.SHA1Init();
    String[] names = {"offset 2 length 3", "offset -1 length 2", "offset 1 length -1", "offset 4 length 0"};
    int[] offsets = {2, -1, 1, 4};
    int[] lengths = {3, 2, -1, 0};
    for (int i = 0; i < 4; i++) {
        try {
            Crypto.Md5Update(m, four, offsets[i], lengths[i]);
            say("md5 " + names[i] + ": fed");
        } catch (NullPointerException e) {
            say("md5 " + names[i] + ": " + "NullPointerException");
        } catch (IndexOutOfBoundsException e) {
            say("md5 " + names[i] + ": " + "IndexOutOfBoundsException");
        } catch (IllegalArgumentException e) {
            say("md5 " + names[i] + ": " + "IllegalArgumentException " + e.getMessage());
        }
        try {
            Crypto.SHA1Update(s, four, offsets[i], lengths[i]);
            say("sha1 " + names[i] + ": fed");
        } catch (NullPointerException e) {
            say("sha1 " + names[i] + ": " + "NullPointerException");
        } catch (IndexOutOfBoundsException e) {
            say("sha1 " + names[i] + ": " + "IndexOutOfBoundsException");
        } catch (IllegalArgumentException e) {
            say("sha1 " + names[i] + ": " + "IllegalArgumentException " + e.getMessage());
        }
    }
    byte[] nilBytes = nilptr;
    try {
        Crypto.Md5Update(m, nilBytes, 0, 0);
        say("md5 nil array: fed");
    } catch (NullPointerException e) {
        say("md5 nil array: " + "NullPointerException");
    } catch (IndexOutOfBoundsException e) {
        say("md5 nil array: " + "IndexOutOfBoundsException");
    } catch (IllegalArgumentException e) {
        say("md5 nil array: " + "IllegalArgumentException " + e.getMessage());
    }
    long high = 65536;
    high = high * 65536;
    try {
        Crypto.SHA1Update(s, four, high + 1, high + 3);
        Crypto.SHA1Final(s);
        say("sha1 offset 2^32+1 length 2^32+3: " + hex(Crypto.SHA1Get(s)) + " (of bcd)");
    } catch (NullPointerException e) {
        say("sha1 offset 2^32+1 length 2^32+3: " + "NullPointerException");
    } catch (IndexOutOfBoundsException e) {
        say("sha1 offset 2^32+1 length 2^32+3: " + "IndexOutOfBoundsException");
    } catch (IllegalArgumentException e) {
        say("sha1 offset 2^32+1 length 2^32+3: " + "IllegalArgumentException " + e.getMessage());
    }
    Crypto.MD5Close(m);
    Crypto.SHA1Close(s);

    // A holder without a key.
    long h = Crypto.RSAInit();
    say("empty holder sizes: " + Crypto.RSADecryptoMaxSize(h) + " " + Crypto.RSAEncryptoMaxSize(h));
    transform("empty holder encrypt", h, 0, filled(10, 1), 0, 10, 1);
    try {
        Crypto.RSAGetPublicKey(h);
        say("empty holder export: exported");
    } catch (NullPointerException e) {
        say("empty holder export: " + "NullPointerException");
    } catch (IndexOutOfBoundsException e) {
        say("empty holder export: " + "IndexOutOfBoundsException");
    } catch (IllegalArgumentException e) {
        say("empty holder export: " + "IllegalArgumentException " + e.getMessage());
    }

    // Generation: the limit, a size that is no whole number of bytes, 1024.
    try {
        Crypto.RSACreate(h, 4097);
        say("create 4097: returned");
    } catch (NullPointerException e) {
        say("create 4097: " + "NullPointerException");
    } catch (IndexOutOfBoundsException e) {
        say("create 4097: " + "IndexOutOfBoundsException");
    } catch (IllegalArgumentException e) {
        say("create 4097: " + "IllegalArgumentException " + e.getMessage());
    }
    say("create 1020: " + Crypto.RSACreate(h, 1020));
    say("create 1024: " + Crypto.RSACreate(h, 1024));
    say("sizes: decrypt " + Crypto.RSADecryptoMaxSize(h) + " encrypt " + Crypto.RSAEncryptoMaxSize(h));

    // PKCS #1 both ways: public encrypt then private decrypt, private
    // encrypt then public decrypt.
    byte[] plain = filled(117, 65);
    byte[] secret = Crypto.RSAPublicEncrypto(h, plain, 0, 117, Crypto.PKCS1Padding);
    byte[] back = Crypto.RSAPrivateDecrypto(h, secret, 0, secret.length, Crypto.PKCS1Padding);
    say("pkcs1 public encrypt " + secret.length + " bytes, decrypts back: " + same(plain, back));
    byte[] signed = Crypto.RSAPrivateEncrypto(h, plain, 0, 117, Crypto.PKCS1Padding);
    byte[] recovered = Crypto.RSAPublicDecrypto(h, signed, 0, signed.length, Crypto.PKCS1Padding);
    say("pkcs1 private encrypt " + signed.length + " bytes, recovers: " + same(plain, recovered));
    byte[] framed = new byte[20];
    for (int i = 0; i < 20; i++) framed[i] = 100 + i;
    byte[] part = Crypto.RSAPublicEncrypto(h, framed, 5, 10, Crypto.PKCS1Padding);
    byte[] partBack = Crypto.RSAPrivateDecrypto(h, part, 0, part.length, Crypto.PKCS1Padding);
    int first = partBack[0];
    int last = partBack[9];
    say("pkcs1 of bytes 5 to 14: " + partBack.length + " bytes, first " + first + " last " + last);
    transform("pkcs1 118 bytes", h, 0, filled(118, 65), 0, 118, 1);
    transform("pkcs1 private encrypt 118 bytes", h, 2, filled(118, 65), 0, 118, 1);

    // Raw RSA: exactly the modulus, below it in value.
    byte[] block = filled(128, 0);
    byte[] rawOut = Crypto.RSAPublicEncrypto(h, block, 0, 128, Crypto.NoPadding);
    byte[] rawBack = Crypto.RSAPrivateDecrypto(h, rawOut, 0, rawOut.length, Crypto.NoPadding);
    say("raw 128 bytes: " + rawOut.length + " bytes, decrypts back: " + same(block, rawBack));
    transform("raw 100 bytes", h, 0, filled(100, 0), 0, 100, 0);
    transform("raw private encrypt 128 bytes", h, 2, block, 0, 128, 0);
    transform("padding 2 (PKCS5)", h, 0, block, 0, 128, Crypto.PKCS5Padding);
    transform("padding 3 (SSLV23)", h, 0, plain, 0, 117, Crypto.SSLV23Padding);
    transform("padding 4 (zeros)", h, 0, block, 0, 128, Crypto.ZerosPadding);
    transform("padding 2 private decrypt", h, 1, secret, 0, 128, 2);
    transform("padding -1", h, 0, block, 0, 128, -1);
    transform("range 120 of 128 by 10", h, 0, block, 120, 10, 1);
    transform("negative length", h, 0, block, 0, -1, 1);
    transform("nil data", h, 0, nilBytes, 0, 0, 1);

    // The public key in DER into a new holder, whose ciphertext the first
    // holder decrypts; the private key likewise.
    byte[] pub = Crypto.RSAGetPublicKey(h);
    say("public DER: " + pub.length + " bytes, starts " + hex(Crypto.RSAGetPublicKey(h)).substring(0, 8));
    long h2 = Crypto.RSAInit();
    say("load public: " + Crypto.RSALoadFromPublicKey(h2, pub, 0, pub.length));
    say("loaded sizes: " + Crypto.RSADecryptoMaxSize(h2) + " " + Crypto.RSAEncryptoMaxSize(h2));
    byte[] toFirst = Crypto.RSAPublicEncrypto(h2, plain, 0, 117, 1);
    say("encrypted by the loaded key, decrypted by the first: " +
        same(plain, Crypto.RSAPrivateDecrypto(h, toFirst, 0, toFirst.length, 1)));
    say("the loaded public key exports the same DER: " + same(pub, Crypto.RSAGetPublicKey(h2)));
    transform("public-only holder private decrypt", h2, 1, toFirst, 0, toFirst.length, 1);

    byte[] priv = Crypto.RSAGetPrivateKey(h);
    long h3 = Crypto.RSAInit();
    say("load private: " + Crypto.RSALoadFromPrivateKey(h3, priv, 0, priv.length));
    say("private key decrypts: " + same(plain, Crypto.RSAPrivateDecrypto(h3, toFirst, 0, toFirst.length, 1)));
    say("private key exports the same DER: " + same(priv, Crypto.RSAGetPrivateKey(h3)));

    // Loading what is not a key fails and keeps the key the holder had.
    say("load public from private DER: " + Crypto.RSALoadFromPublicKey(h2, priv, 0, priv.length));
    say("load private from public DER: " + Crypto.RSALoadFromPrivateKey(h3, pub, 0, pub.length));
    say("load truncated public DER: " + Crypto.RSALoadFromPublicKey(h2, pub, 0, 100));
    say("load empty range: " + Crypto.RSALoadFromPrivateKey(h3, pub, 10, 0));
    say("sizes kept: " + Crypto.RSADecryptoMaxSize(h2) + " " + Crypto.RSADecryptoMaxSize(h3));
    try {
        Crypto.RSALoadFromPublicKey(h2, pub, 1, pub.length);
        say("load beyond the array: returned");
    } catch (NullPointerException e) {
        say("load beyond the array: " + "NullPointerException");
    } catch (IndexOutOfBoundsException e) {
        say("load beyond the array: " + "IndexOutOfBoundsException");
    } catch (IllegalArgumentException e) {
        say("load beyond the array: " + "IllegalArgumentException " + e.getMessage());
    }
    // A public key loaded over a private one replaces it.
    say("reload public into the private holder: " + Crypto.RSALoadFromPublicKey(h3, pub, 0, pub.length));
    transform("after it, private decrypt", h3, 1, toFirst, 0, toFirst.length, 1);

    // Handles: nil, closed, invented, of another family.
    Crypto.RSAClose(h3);
    refused("closed rsa export", h3, 6);
    refused("closed rsa closed again", h3, 7);
    refused("nil handle", 0, 5);
    refused("invented handle", 123456789, 5);
    refused("invented md5 handle", -42, 0);
    long md5 = Crypto.Md5Init();
    long sha = Crypto.SHA1Init();
    refused("md5 handle as rsa", md5, 5);
    refused("md5 handle as sha1", md5, 3);
    refused("sha1 handle as md5", sha, 1);
    refused("rsa handle as md5", h, 2);
    refused("rsa handle as sha1", h2, 4);
    Crypto.MD5Close(md5);
    Crypto.SHA1Close(sha);
    refused("closed md5", md5, 1);
    refused("closed md5 closed again", md5, 2);
    refused("closed sha1", sha, 3);
    refused("closed sha1 closed again", sha, 4);
    say("the other holders still work: " + Crypto.RSADecryptoMaxSize(h) + " " + Crypto.RSAEncryptoMaxSize(h2));
    Crypto.RSAClose(h2);
    Crypto.RSAClose(h);
    return 0;
}
