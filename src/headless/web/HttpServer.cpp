#include "headless/web/HttpServer.h"
