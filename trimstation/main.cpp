// trim-station: calibrates the crystal trim of headsets on the RF line. For each headset
// it opens the chip with Plover, starts the radio test's carrier at 2441 MHz, measures
// the carrier's offset with Heron and searches the trim that brings it within the limit;
// it stores that trim, resets the chip and measures again. Whatever fails, the headset
// keeps the trim it had.
//
//   trim-station --tester 192.168.0.10 --records records --parallel 2
//                --headset name=bay1,device=usb:256,rf=1 --headset name=bay2,device=usb:257,rf=2
#include <cstdio>

#include "station_options.h"
#include "station_run.h"

int main(int argc, char** argv)
{
    trimstation::StationOptions options;
    std::string message;
    int status = 0;
    if (!trimstation::ParseStationOptions(argc, argv, options, message, status)) {
        std::fputs(message.c_str(), status == 0 ? stdout : stderr);
        std::fputc('\n', status == 0 ? stdout : stderr);
        return status;
    }
    return trimstation::RunStation(options);
}
