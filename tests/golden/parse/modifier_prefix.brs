final static int f() { }
