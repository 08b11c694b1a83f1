// placeholder: the benchmark is being written
int main() { return 1; }
