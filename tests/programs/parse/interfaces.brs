// Interfaces with bases, operator declarations and nested interfaces.
interface Comparable {
    int compareTo(Object other);
};

interface Ordered : Comparable {
    bool operator < (Object other);
    bool operator == (Object other);
    interface Visitor {
        void visit(Ordered item);
    };
};

class Version : Ordered {
    int major, minor;
    Version(int major, int minor) { this.major = major; this.minor = minor; }
    int compareTo(Object other) {
        Version v = (Version) other;
        return major != v.major ? major - v.major : minor - v.minor;
    }
    bool operator < (Object other) { return compareTo(other) < 0; }
    bool operator == (Object other) { return compareTo(other) == 0; }
    static bool newer(Version a, Version b);
    Version();
};
