// A library that VISA_BACKEND_LIBRARIES may name by mistake: it has no AddVisaBackends.
extern "C" BACKEND_EXPORT int NotABackendEntry() { return 1; }
