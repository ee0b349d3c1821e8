/* A test extension module that lacks HttpExtensionProc. */
unsigned int SomethingElse(void* p) {
    return p != 0;
}
