// The floor of process start-up: a program that does nothing.
int main() {}
