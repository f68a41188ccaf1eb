/*
 * Defines the single static CHeronApp instance that the header declares extern.
 */
#include "heron_app.h"

CHeronApp theApp;
