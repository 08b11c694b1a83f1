// The program that owns the test programs' shared precompiled header
// (cmake/test_pch.cmake). It tests nothing: it exists so that the header is
// made with exactly a test program's flags.
int main() { return 0; }
