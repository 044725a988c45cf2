// INQUIRY answers: the vendor and state decoding, directly and through the
// drive search with a simulated drive that answers these bytes.
#include "fuzz_common.h"

#include "platform/kernel.h"
#include "sim/sim_kernel.h"
#include "sim/sim_update_drive.h"
#include "upgrade/updatechannel.h"

#include <QJsonObject>

// Pads the fuzz input to 36 bytes, feeds its vendor and product slices to the vendor check and
// state decoding, then plugs a simulated update drive that answers those same bytes and runs the
// drive search against it.
LUMORA_FUZZ_START

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QByteArray answer = fuzzing::bytes(data, size);
    // Padding keeps the fixed slices in range: vendor is bytes 8 to 15, product bytes 16 to 31,
    // and a short input reads zeros there.
    if (answer.size() < 36)
        answer.append(QByteArray(36 - answer.size(), '\0'));
    const QByteArray vendor = answer.mid(8, 8), product = answer.mid(16, 16);
    // Each vendor is checked against five codes, 255 and -1 among them.
    for (int code : {0, 1, 2, 255, -1})
        (void)upgrade::acceptsVendor(code, vendor);
    (void)upgrade::stateFromProduct(product);

    static const char *const states[] = {"rom", "updater", "uboot"};
    auto kernel = std::make_unique<sim::SimKernel>();
    sim::SimKernel *sim = kernel.get();
    platform::installKernel(std::move(kernel));
    // Byte 0 picks the drive's state: 0x05 % 3 = 2 gives "uboot".
    const QJsonObject drive{{"id", "d"},
                            {"state", states[std::uint8_t(answer.at(0)) % 3]},
                            {"vendorId", "0x5a17"},
                            {"productId", "0x0305"},
                            {"port", "1-4"},
                            {"inquiryVendor", QString::fromLatin1(vendor)},
                            {"inquiryProduct", QString::fromLatin1(product)}};
    sim->plug(sim::makeUpdateDrive(drive));
    int state = 0;
    upgrade::UpdateChannel channel;
    (void)channel.findUpdateDrive(std::uint8_t(answer.at(1)) % 3, &state);
    // Closed whether or not the search found the drive.
    channel.closeUpdateDrive();
    return 0;
}
