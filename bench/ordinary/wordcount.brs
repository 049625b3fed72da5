// A text of pseudo-random words (made of syllables, common words far more
// likely than rare ones) is built line by line, split at spaces and its
// words counted in a map; prints the totals and the ten most frequent words.
class Rng {
    int seed;
    Rng(int seed) { this.seed = seed; }
    int below(int n) {
        seed = (seed * 1103515245 + 12345) & 0x7fffffff;
        return (seed >> 8) % n;
    }
};

String makeWord(Rng rng, String[] syllables) {
    // Small word numbers are picked far more often than large ones.
    int r = rng.below(1000);
    int w = r * r / 250;
    String word = syllables[w % 12];
    w = w / 12;
    while (w > 0) {
        word = word + syllables[w % 12];
        w = w / 12;
    }
    return word;
}

int main(String[] args) {
    String[] syllables = new String[12];
    syllables[0] = "ka"; syllables[1] = "lo"; syllables[2] = "mi"; syllables[3] = "ne";
    syllables[4] = "ru"; syllables[5] = "sa"; syllables[6] = "ti"; syllables[7] = "vo";
    syllables[8] = "ba"; syllables[9] = "de"; syllables[10] = "gu"; syllables[11] = "po";
    Rng rng = new Rng(7);
    Map<String, int> counts = new Map<String, int>();
    int total = 0;
    long letters = 0;
    for (int line = 0; line < 80000; line++) {
        String text = makeWord(rng, syllables);
        int words = 4 + rng.below(12);
        for (int i = 1; i < words; i++) text = text + " " + makeWord(rng, syllables);
        String[] parts = text.split(" ");
        for (int i = 0; i < parts.length; i++) {
            String w = parts[i];
            if (counts.containsKey(w)) counts.put(w, counts.get(w) + 1);
            else counts.put(w, 1);
            total++;
            letters += w.length();
        }
    }
    _system_.consoleWrite("words " + total + " letters " + letters + " distinct " + counts.size() + "\n");

    // The ten most frequent, ties to the word met first in the map's order.
    String[] topWord = new String[10];
    int[] topCount = new int[10];
    Map.Iterator<String, int> it = counts.iterator();
    while (it.hasNext()) {
        int c = it.getValue();
        int pos = 10;
        while (pos > 0 && topCount[pos - 1] < c) pos--;
        if (pos < 10) {
            for (int k = 9; k > pos; k--) {
                topWord[k] = topWord[k - 1];
                topCount[k] = topCount[k - 1];
            }
            topWord[pos] = it.getKey();
            topCount[pos] = c;
        }
        it.next();
    }
    for (int k = 0; k < 10; k++) _system_.consoleWrite(topWord[k] + " " + topCount[k] + "\n");
    return 0;
}
