#include "headless/web/WebOptions.h"
