/* An ATmega1284P under simavr: text out of USART0, cycles from Timer1 at
   clk/64, and the end as sleep with interrupts off, where simavr stops. */
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>

#include "device.h"

void device_start(void) {
    UCSR0B = 1 << TXEN0;
}

void device_print(const char* text) {
    for (; *text != 0; ++text) {
        while ((UCSR0A & (1 << UDRE0)) == 0) {
        }
        UDR0 = (unsigned char)*text;
    }
}

void device_cycles_start(void) {
    TCCR1B = 0;
    TCNT1 = 0;
    TIFR1 = 1 << TOV1;
    TCCR1B = (1 << CS11) | (1 << CS10);
}

unsigned long device_cycles_stop(void) {
    unsigned long ticks = TCNT1;
    TCCR1B = 0;
    /* An overflow means more than the counter holds: say so with 0. */
    if (TIFR1 & (1 << TOV1)) return 0;
    return ticks * 64;
}

void device_end(int passed) {
    (void)passed;
    cli();
    sleep_mode();
}
