// Returns zero; it touches no state and has no side effects.
int tvNetPlaceholder() { return 0; }
