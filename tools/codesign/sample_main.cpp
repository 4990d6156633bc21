// The smallest program the build signs as a bundle, to exercise the signing step.
int main() { return 0; }
