// Program entry of the desktop application. The desktop shell starts here; until
// it is built the program only carries the exported emulated-socket interface.

int main()
{
    return 0;
}
