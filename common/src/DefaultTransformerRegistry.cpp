/*
 * Keeps one shared Registry, reached through registry(), and guards its list and identity slot
 * with a single mutex. Factories that are replaced or cleared are moved into locals declared
 * outside the locked block, so their destructors run after the mutex is released. create searches
 * the list first and then falls back to the identity factory, holding the lock throughout.
 */
#include "vr_common/DefaultTransformerRegistry.h"

#include <memory>
#include <mutex>

#include "vr_common/Exception.h"
#include "vr_common/ImageBufferInfo.h"
#include "vr_common/TransformerFactory.h"

namespace Vantrel {

namespace {

// The slots in factories are non-null outside a locked section, so loops dereference them without
// a test.
struct Registry {
    std::mutex mutex;
    std::vector<std::unique_ptr<ColorSpaceTransformerFactory>> factories;
    std::unique_ptr<TransformerFactory> identity;
};

// Built on first use, so that registration from another library's static initialiser works.
Registry& registry()
{
    // The language makes this initialisation thread-safe, so concurrent first calls still build a
    // single instance.
    static Registry instance;
    return instance;
}

}  // namespace

void DefaultTransformerRegistry::registerFactory(ColorSpaceTransformerFactory* factory)
{
    if (factory == nullptr)
        return;
    Registry& r = registry();
    // The mutex is not recursive: a factory destructor that called back into the registry under
    // the lock would deadlock.
    std::unique_ptr<ColorSpaceTransformerFactory> previous;  // deleted after the lock is released
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.identity.get() == factory)
            throw InvalidArgumentException("DefaultTransformerRegistry: the factory is already the identity factory");
        for (auto& slot : r.factories) {
            if (slot.get() == factory)
                return;  // already ours
            if (slot->getDestinationScheme() == factory->getDestinationScheme() &&
                slot->getSourceScheme() == factory->getSourceScheme()) {
                // Moving the old factory out first leaves the slot empty, so reset deletes nothing
                // under the lock. The slot keeps its index, which preserves the order.
                previous = std::move(slot);
                slot.reset(factory);
                return;
            }
        }
        r.factories.emplace_back(factory);
    }
}

void DefaultTransformerRegistry::setIdentityFactory(TransformerFactory* factory)
{
    Registry& r = registry();
    std::unique_ptr<TransformerFactory> previous;  // deleted after the lock is released
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.identity.get() == factory)
            return;
        // A null argument matches no slot, so it passes this check and simply empties the identity
        // slot below.
        for (auto& slot : r.factories)
            if (static_cast<TransformerFactory*>(slot.get()) == factory)
                throw InvalidArgumentException("DefaultTransformerRegistry: the factory is already registered for its schemes");
        previous = std::move(r.identity);
        r.identity.reset(factory);
    }
}

void DefaultTransformerRegistry::clear()
{
    Registry& r = registry();
    std::vector<std::unique_ptr<ColorSpaceTransformerFactory>> factories;
    std::unique_ptr<TransformerFactory> identity;
    {
        // Swapping with empty locals only exchanges pointers, so the lock is held briefly however
        // many factories there are.
        std::lock_guard<std::mutex> lock(r.mutex);
        factories.swap(r.factories);
        identity.swap(r.identity);
    }
    // The factories are deleted here, outside the lock.
}

// A factory's create must not call the registry itself, because this thread already holds the
// mutex. For an RGB destination and a CMYK source, only a factory reporting exactly that direction
// matches; one for the reverse conversion is passed over.
ImageTransformer* DefaultTransformerRegistry::create(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto& factory : r.factories)
        if (factory->getDestinationScheme() == dstInfo.colorSpace.scheme &&
            factory->getSourceScheme() == srcInfo.colorSpace.scheme)
            return factory->create(dstInfo, srcInfo);
    if (r.identity)
        return r.identity->create(dstInfo, srcInfo);
    return nullptr;
}

// Returns a snapshot: later registrations do not alter the vector, and ownership stays with the
// registry.
std::vector<ColorSpaceTransformerFactory*> DefaultTransformerRegistry::factories()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::vector<ColorSpaceTransformerFactory*> result;
    result.reserve(r.factories.size());
    for (auto& factory : r.factories)
        result.push_back(factory.get());
    return result;
}

TransformerFactory* DefaultTransformerRegistry::identityFactory()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.identity.get();
}

}  // namespace Vantrel
