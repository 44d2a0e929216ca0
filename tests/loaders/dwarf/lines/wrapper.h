/* A unit compiled under a header's name: its rows come from body.c. */
#include "body.c"
