/* A Cortex-M3 (the LM3S6965 board of qemu-system-arm): text and the end
   through semihosting, no cycle counter (qemu does not count them). */
#include "device.h"

extern unsigned char _sidata[], _sdata[], _edata[], _sbss[], _ebss[];
int main(void);

static int semihost(int operation, const void* argument) {
    register int r0 __asm__("r0") = operation;
    register const void* r1 __asm__("r1") = argument;
    __asm__ volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

static void reset(void) {
    unsigned char* p;
    const unsigned char* q = _sidata;
    for (p = _sdata; p < _edata; ++p) *p = *q++;
    for (p = _sbss; p < _ebss; ++p) *p = 0;
    main();
    for (;;) {
    }
}

/* The initial stack pointer (the top of RAM), then the reset handler. */
__attribute__((section(".vectors"), used)) static void (*const vectors[])(void) = {
    (void (*)(void))0x20010000, reset};

void device_start(void) {}

void device_print(const char* text) {
    semihost(0x04, text); /* SYS_WRITE0 */
}

void device_cycles_start(void) {}

unsigned long device_cycles_stop(void) {
    return 0;
}

void device_end(int passed) {
    /* SYS_EXIT with ADP_Stopped_ApplicationExit, or a run-time error. */
    semihost(0x18, (const void*)(passed ? 0x20026 : 0x20023));
}
