// placeholder: the simulator is being written
int main() { return 1; }
