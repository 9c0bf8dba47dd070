// Defines one function that takes no arguments and returns zero.
int tvPlaceholder() { return 0; }
