/* A stand-in for an iLBC library with the reference code's four entry
 * points, for the codec tests only: a frame keeps every fifth sample's high
 * byte, the rest is filled in by repetition; a lost frame decodes to a fixed
 * marker level so the tests can count concealment frames. Its states are
 * smaller than the program allocates, as the real ones are. */
#include <string.h>

#define FRAME 240

struct enc { int mode; };
struct dec { int mode; int enhancer; int lost; };

short initEncode(void* state, int mode)
{
    ((struct enc*)state)->mode = mode;
    return 50;
}

short initDecode(void* state, int mode, int use_enhancer)
{
    struct dec* d = (struct dec*)state;
    d->mode = mode;
    d->enhancer = use_enhancer;
    d->lost = 0;
    return 50;
}

void iLBC_encode(unsigned char* bytes, float* block, void* state)
{
    (void)state;
    memset(bytes, 0, 50);
    bytes[0] = 0x5A;
    for (int i = 0; i < 48; ++i) {
        int v = (int)block[i * 5];
        bytes[2 + i] = (unsigned char)((v >> 8) & 0xFF);
    }
}

void iLBC_decode(float* decblock, unsigned char* bytes, void* state, int mode)
{
    struct dec* d = (struct dec*)state;
    if (mode == 0) {
        ++d->lost;
        for (int i = 0; i < FRAME; ++i) decblock[i] = 1000.4f;
        return;
    }
    for (int i = 0; i < FRAME; ++i) decblock[i] = (float)((signed char)bytes[2 + i / 5] * 256);
}
