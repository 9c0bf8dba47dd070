# Writes a file of SIZE bytes (not a library) to OUT: the loader's size rules are tested on it.
string(REPEAT "x" ${SIZE} _content)
file(WRITE "${OUT}" "${_content}")
