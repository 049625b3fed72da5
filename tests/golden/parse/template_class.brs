class A<T> : B { };
