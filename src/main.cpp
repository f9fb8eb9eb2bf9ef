// Entry point. For now the program only starts and ends; the start-up
// sequence comes later.
#ifdef _WIN32
// The GUI build links with -municode, so the C runtime calls wWinMain.
struct HINSTANCE__;
extern "C" int wWinMain(HINSTANCE__*, HINSTANCE__*, wchar_t*, int) { return 0; }
#else
int main() { return 0; }
#endif
