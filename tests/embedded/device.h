/* What each machine's test program supplies. */
#ifndef DEVICE_H
#define DEVICE_H

void device_start(void);
void device_print(const char* text);
/* Clock cycles between the two calls, or 0 where there is no counter. */
void device_cycles_start(void);
unsigned long device_cycles_stop(void);
void device_end(int passed);

#endif
