// A chain of a hundred generic classes, each derived from the instance of
// the one before for its own argument, made for int and for String: every
// level keeps its field initialiser and its constructor, and the instance
// converts to each of its bases.
void check(String what, bool ok) {
    if (ok) {
        _system_.consoleWrite(what + ": ok\n");
    } else {
        _system_.consoleWrite(what + ": WRONG\n");
    }
}

class L0<T> {
    T held;
    int level0 = 0;
    L0(T v) { held = v; }
    T get() { return held; }
};
class L1<T> : L0<T> { int level1 = 1; L1(T v) { super(v); } };
class L2<T> : L1<T> { int level2 = 2; L2(T v) { super(v); } };
class L3<T> : L2<T> { int level3 = 3; L3(T v) { super(v); } };
class L4<T> : L3<T> { int level4 = 4; L4(T v) { super(v); } };
class L5<T> : L4<T> { int level5 = 5; L5(T v) { super(v); } };
class L6<T> : L5<T> { int level6 = 6; L6(T v) { super(v); } };
class L7<T> : L6<T> { int level7 = 7; L7(T v) { super(v); } };
class L8<T> : L7<T> { int level8 = 8; L8(T v) { super(v); } };
class L9<T> : L8<T> { int level9 = 9; L9(T v) { super(v); } };
class L10<T> : L9<T> { int level10 = 10; L10(T v) { super(v); } };
class L11<T> : L10<T> { int level11 = 11; L11(T v) { super(v); } };
class L12<T> : L11<T> { int level12 = 12; L12(T v) { super(v); } };
class L13<T> : L12<T> { int level13 = 13; L13(T v) { super(v); } };
class L14<T> : L13<T> { int level14 = 14; L14(T v) { super(v); } };
class L15<T> : L14<T> { int level15 = 15; L15(T v) { super(v); } };
class L16<T> : L15<T> { int level16 = 16; L16(T v) { super(v); } };
class L17<T> : L16<T> { int level17 = 17; L17(T v) { super(v); } };
class L18<T> : L17<T> { int level18 = 18; L18(T v) { super(v); } };
class L19<T> : L18<T> { int level19 = 19; L19(T v) { super(v); } };
class L20<T> : L19<T> { int level20 = 20; L20(T v) { super(v); } };
class L21<T> : L20<T> { int level21 = 21; L21(T v) { super(v); } };
class L22<T> : L21<T> { int level22 = 22; L22(T v) { super(v); } };
class L23<T> : L22<T> { int level23 = 23; L23(T v) { super(v); } };
class L24<T> : L23<T> { int level24 = 24; L24(T v) { super(v); } };
class L25<T> : L24<T> { int level25 = 25; L25(T v) { super(v); } };
class L26<T> : L25<T> { int level26 = 26; L26(T v) { super(v); } };
class L27<T> : L26<T> { int level27 = 27; L27(T v) { super(v); } };
class L28<T> : L27<T> { int level28 = 28; L28(T v) { super(v); } };
class L29<T> : L28<T> { int level29 = 29; L29(T v) { super(v); } };
class L30<T> : L29<T> { int level30 = 30; L30(T v) { super(v); } };
class L31<T> : L30<T> { int level31 = 31; L31(T v) { super(v); } };
class L32<T> : L31<T> { int level32 = 32; L32(T v) { super(v); } };
class L33<T> : L32<T> { int level33 = 33; L33(T v) { super(v); } };
class L34<T> : L33<T> { int level34 = 34; L34(T v) { super(v); } };
class L35<T> : L34<T> { int level35 = 35; L35(T v) { super(v); } };
class L36<T> : L35<T> { int level36 = 36; L36(T v) { super(v); } };
class L37<T> : L36<T> { int level37 = 37; L37(T v) { super(v); } };
class L38<T> : L37<T> { int level38 = 38; L38(T v) { super(v); } };
class L39<T> : L38<T> { int level39 = 39; L39(T v) { super(v); } };
class L40<T> : L39<T> { int level40 = 40; L40(T v) { super(v); } };
class L41<T> : L40<T> { int level41 = 41; L41(T v) { super(v); } };
class L42<T> : L41<T> { int level42 = 42; L42(T v) { super(v); } };
class L43<T> : L42<T> { int level43 = 43; L43(T v) { super(v); } };
class L44<T> : L43<T> { int level44 = 44; L44(T v) { super(v); } };
class L45<T> : L44<T> { int level45 = 45; L45(T v) { super(v); } };
class L46<T> : L45<T> { int level46 = 46; L46(T v) { super(v); } };
class L47<T> : L46<T> { int level47 = 47; L47(T v) { super(v); } };
class L48<T> : L47<T> { int level48 = 48; L48(T v) { super(v); } };
class L49<T> : L48<T> { int level49 = 49; L49(T v) { super(v); } };
class L50<T> : L49<T> { int level50 = 50; L50(T v) { super(v); } };
class L51<T> : L50<T> { int level51 = 51; L51(T v) { super(v); } };
class L52<T> : L51<T> { int level52 = 52; L52(T v) { super(v); } };
class L53<T> : L52<T> { int level53 = 53; L53(T v) { super(v); } };
class L54<T> : L53<T> { int level54 = 54; L54(T v) { super(v); } };
class L55<T> : L54<T> { int level55 = 55; L55(T v) { super(v); } };
class L56<T> : L55<T> { int level56 = 56; L56(T v) { super(v); } };
class L57<T> : L56<T> { int level57 = 57; L57(T v) { super(v); } };
class L58<T> : L57<T> { int level58 = 58; L58(T v) { super(v); } };
class L59<T> : L58<T> { int level59 = 59; L59(T v) { super(v); } };
class L60<T> : L59<T> { int level60 = 60; L60(T v) { super(v); } };
class L61<T> : L60<T> { int level61 = 61; L61(T v) { super(v); } };
class L62<T> : L61<T> { int level62 = 62; L62(T v) { super(v); } };
class L63<T> : L62<T> { int level63 = 63; L63(T v) { super(v); } };
class L64<T> : L63<T> { int level64 = 64; L64(T v) { super(v); } };
class L65<T> : L64<T> { int level65 = 65; L65(T v) { super(v); } };
class L66<T> : L65<T> { int level66 = 66; L66(T v) { super(v); } };
class L67<T> : L66<T> { int level67 = 67; L67(T v) { super(v); } };
class L68<T> : L67<T> { int level68 = 68; L68(T v) { super(v); } };
class L69<T> : L68<T> { int level69 = 69; L69(T v) { super(v); } };
class L70<T> : L69<T> { int level70 = 70; L70(T v) { super(v); } };
class L71<T> : L70<T> { int level71 = 71; L71(T v) { super(v); } };
class L72<T> : L71<T> { int level72 = 72; L72(T v) { super(v); } };
class L73<T> : L72<T> { int level73 = 73; L73(T v) { super(v); } };
class L74<T> : L73<T> { int level74 = 74; L74(T v) { super(v); } };
class L75<T> : L74<T> { int level75 = 75; L75(T v) { super(v); } };
class L76<T> : L75<T> { int level76 = 76; L76(T v) { super(v); } };
class L77<T> : L76<T> { int level77 = 77; L77(T v) { super(v); } };
class L78<T> : L77<T> { int level78 = 78; L78(T v) { super(v); } };
class L79<T> : L78<T> { int level79 = 79; L79(T v) { super(v); } };
class L80<T> : L79<T> { int level80 = 80; L80(T v) { super(v); } };
class L81<T> : L80<T> { int level81 = 81; L81(T v) { super(v); } };
class L82<T> : L81<T> { int level82 = 82; L82(T v) { super(v); } };
class L83<T> : L82<T> { int level83 = 83; L83(T v) { super(v); } };
class L84<T> : L83<T> { int level84 = 84; L84(T v) { super(v); } };
class L85<T> : L84<T> { int level85 = 85; L85(T v) { super(v); } };
class L86<T> : L85<T> { int level86 = 86; L86(T v) { super(v); } };
class L87<T> : L86<T> { int level87 = 87; L87(T v) { super(v); } };
class L88<T> : L87<T> { int level88 = 88; L88(T v) { super(v); } };
class L89<T> : L88<T> { int level89 = 89; L89(T v) { super(v); } };
class L90<T> : L89<T> { int level90 = 90; L90(T v) { super(v); } };
class L91<T> : L90<T> { int level91 = 91; L91(T v) { super(v); } };
class L92<T> : L91<T> { int level92 = 92; L92(T v) { super(v); } };
class L93<T> : L92<T> { int level93 = 93; L93(T v) { super(v); } };
class L94<T> : L93<T> { int level94 = 94; L94(T v) { super(v); } };
class L95<T> : L94<T> { int level95 = 95; L95(T v) { super(v); } };
class L96<T> : L95<T> { int level96 = 96; L96(T v) { super(v); } };
class L97<T> : L96<T> { int level97 = 97; L97(T v) { super(v); } };
class L98<T> : L97<T> { int level98 = 98; L98(T v) { super(v); } };
class L99<T> : L98<T> { int level99 = 99; L99(T v) { super(v); } };

int main(String[] args) {
    L99<int> a = new L99<int>(42);
    L99<String> b = new L99<String>("deep");
    check("int held", a.held == 42);
    check("int get", a.get() == 42);
    check("String held", b.get() == "deep");
    check("initialisers", a.level0 == 0 && a.level1 == 1 && a.level50 == 50 && a.level99 == 99);
    check("initialisers of the String chain", b.level0 == 0 && b.level99 == 99);
    L50<int> middle = a;
    L0<int> top = a;
    check("as a base in the middle", middle.level50 == 50 && middle.get() == 42);
    check("as the first base", top.get() == 42);
    L98<int> other = new L98<int>(7);
    check("a shorter chain of the same instances", other.get() == 7 && other.level98 == 98);
    return 0;
}
