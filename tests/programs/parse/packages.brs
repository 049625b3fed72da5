// Packages nest packages, classes and interfaces.
package geometry {
    interface Measurable {
        double measure();
    };
    package solids {
        class Cube : geometry.Measurable {
            double side;
            double measure() { return side * side * side; }
        };
    };
    class Line {
        double length;
    };
};

@Declare package runtime {
    class Thread {
        void start();
        void join();
    };
};

@Declare class Console {
    static void print(String s);
};
