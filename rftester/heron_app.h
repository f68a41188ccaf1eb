// CHeronApp: the library's application object. One static instance lives from the
// library's load to its unload; it holds no tester state, since every tester lives in
// the handle its caller owns.
#pragma once

class CHeronApp {
public:
    CHeronApp() = default;
    CHeronApp(const CHeronApp&) = delete;
    CHeronApp& operator=(const CHeronApp&) = delete;
};

extern CHeronApp theApp;
