#include "headless/web/WebAuth.h"
