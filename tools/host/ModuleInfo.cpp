/*
 * Loads a VST3 module through its exported C functions, without creating a plug-in instance, and
 * copies what its factory reports into plain JUCE values. The bundle path is resolved to the
 * platform's binary, the module is opened and entered, the factory's own details are read, and
 * then its class table is walked. The strings are copied while the module is loaded, so the result
 * stays valid after it closes. Turning that result into JSON is a separate step that needs no open
 * module.
 */
#include "ModuleInfo.h"

#include <pluginterfaces/base/ipluginbase.h>

namespace tesk::host
{
    namespace
    {
        // strnlen bounds the read, so an ASCII field filled to its last byte without a terminating
        // zero does not run on into the field after it.
        juce::String fromAscii (const char* text, size_t maxLength)
        {
            return juce::String (juce::CharPointer_UTF8 (text), strnlen (text, maxLength));
        }

        // Stops at the first zero or after maxLength elements; the limit counts 16-bit units, not
        // bytes.
        juce::String fromUtf16 (const Steinberg::char16* text, size_t maxLength)
        {
            juce::String result;
            for (size_t i = 0; i < maxLength && text[i] != 0; ++i)
                result += juce::String::charToString (static_cast<juce::juce_wchar> (text[i]));
            return result;
        }

        // Writes the 16 bytes in memory order, two digits each. The group size of 0 leaves out the
        // spaces JUCE would otherwise put between groups, which gives 32 digits in a row.
        juce::String classIdToString (const Steinberg::TUID cid)
        {
            return juce::String::toHexString (reinterpret_cast<const char*> (cid), 16, 0).toUpperCase();
        }

        /** Keeps a module open and entered for as long as it lives. */
        struct OpenModule
        {
            juce::DynamicLibrary library;
            // Holds the entry function's result. It stays false when the module exports no entry
            // function, and the exit function is then not called either.
            bool entered = false;

            // A destructor's body runs before the members are destroyed, so the exit function is
            // called while library still has the module loaded.
            ~OpenModule()
            {
               #if JUCE_LINUX || JUCE_BSD
                if (entered)
                    if (auto* moduleExit = reinterpret_cast<bool (*)()> (library.getFunction ("ModuleExit")))
                        moduleExit();
               #elif JUCE_WINDOWS
                if (entered)
                    if (auto* exitDll = reinterpret_cast<bool (*)()> (library.getFunction ("ExitDll")))
                        exitDll();
               #endif
            }
        };
    }

    // On 64-bit Intel Linux, Foo.vst3 gives Foo.vst3/Contents/x86_64-linux/Foo.so; on Windows the
    // inner file keeps the bundle's full name, extension included. The resulting path is not
    // checked here, so the caller has to test that it exists.
    juce::File findModuleBinary (const juce::File& bundle)
    {
        if (! bundle.isDirectory())
            return bundle;

       #if JUCE_LINUX || JUCE_BSD
        const auto archFolder = juce::String (
           #if JUCE_64BIT && (JUCE_INTEL)
            "x86_64-linux"
           #elif JUCE_ARM && JUCE_64BIT
            "aarch64-linux"
           #else
            "i386-linux"
           #endif
        );
        return bundle.getChildFile ("Contents").getChildFile (archFolder)
                     .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
       #elif JUCE_WINDOWS
        return bundle.getChildFile ("Contents").getChildFile ("x86_64-win")
                     .getChildFile (bundle.getFileName());
       #else
        return bundle;
       #endif
    }

    std::optional<FactoryInfo> readFactoryInfo (const juce::File& bundle, juce::String& error)
    {
        const auto binary = findModuleBinary (bundle);

        if (! binary.existsAsFile())
        {
            error = "no module binary at " + binary.getFullPathName();
            return {};
        }

        // From here on, each return closes the module through this object's destructor. The
        // factory pointers must therefore be released before the function ends, because their code
        // lives in the module.
        OpenModule module;

        if (! module.library.open (binary.getFullPathName()))
        {
            error = "cannot open " + binary.getFullPathName();
            return {};
        }

       #if JUCE_LINUX || JUCE_BSD
        if (auto* moduleEntry = reinterpret_cast<bool (*) (void*)> (module.library.getFunction ("ModuleEntry")))
            module.entered = moduleEntry (module.library.getNativeHandle());
       #elif JUCE_WINDOWS
        if (auto* initDll = reinterpret_cast<bool (*)()> (module.library.getFunction ("InitDll")))
            module.entered = initDll();
       #endif

        using GetFactory = Steinberg::IPluginFactory* (*)();
        auto* getFactory = reinterpret_cast<GetFactory> (module.library.getFunction ("GetPluginFactory"));

        if (getFactory == nullptr)
        {
            error = binary.getFullPathName() + " exports no GetPluginFactory";
            return {};
        }

        auto* factory = getFactory();

        if (factory == nullptr)
        {
            error = "GetPluginFactory returned no factory";
            return {};
        }

        FactoryInfo result;

        Steinberg::PFactoryInfo factoryInfo {};
        if (factory->getFactoryInfo (&factoryInfo) == Steinberg::kResultOk)
        {
            result.vendor = fromAscii (factoryInfo.vendor, sizeof (factoryInfo.vendor));
            result.url = fromAscii (factoryInfo.url, sizeof (factoryInfo.url));
            result.email = fromAscii (factoryInfo.email, sizeof (factoryInfo.email));
            result.flags = factoryInfo.flags;
        }

        // Both start as null and stay unset when the factory lacks the newer interface, which the
        // loop tests before each use. A successful queryInterface adds a reference that has to be
        // released.
        Steinberg::IPluginFactory2* factory2 = nullptr;
        Steinberg::IPluginFactory3* factory3 = nullptr;
        factory->queryInterface (Steinberg::IPluginFactory2::iid, reinterpret_cast<void**> (&factory2));
        factory->queryInterface (Steinberg::IPluginFactory3::iid, reinterpret_cast<void**> (&factory3));

        // Each class is read in up to three passes, from the oldest interface to the newest, with
        // later passes overwriting fields. An entry is added even if a pass fails, so its position
        // in the array equals its index.
        for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
        {
            ClassInfo entry;
            entry.index = static_cast<int> (i);

            Steinberg::PClassInfo info {};
            if (factory->getClassInfo (i, &info) == Steinberg::kResultOk)
            {
                entry.category = fromAscii (info.category, sizeof (info.category));
                entry.name = fromAscii (info.name, sizeof (info.name));
                entry.classId = classIdToString (info.cid);
                entry.cardinality = info.cardinality;
                // The factory's vendor stands in until the class reports its own through the
                // second interface.
                entry.vendor = result.vendor;
            }

            Steinberg::PClassInfo2 info2 {};
            if (factory2 != nullptr && factory2->getClassInfo2 (i, &info2) == Steinberg::kResultOk)
            {
                entry.vendor = fromAscii (info2.vendor, sizeof (info2.vendor));
                entry.version = fromAscii (info2.version, sizeof (info2.version));
                entry.sdkVersion = fromAscii (info2.sdkVersion, sizeof (info2.sdkVersion));
                entry.subCategories = fromAscii (info2.subCategories, sizeof (info2.subCategories));
                entry.classFlags = info2.classFlags;
            }

            Steinberg::PClassInfoW infoW {};
            if (factory3 != nullptr && factory3->getClassInfoUnicode (i, &infoW) == Steinberg::kResultOk)
            {
                // The limit is the element count of the name array; sizeof would give its size in
                // bytes, twice as many. An empty Unicode name leaves the 8-bit name in place.
                const auto name = fromUtf16 (infoW.name, Steinberg::PClassInfo::kNameSize);
                if (name.isNotEmpty())
                    entry.name = name;
            }

            result.classes.add (entry);
        }

        // Matches the two successful queries and the reference GetPluginFactory handed over. This
        // has to happen before module goes out of scope and unloads the code behind release().
        if (factory3 != nullptr) factory3->release();
        if (factory2 != nullptr) factory2->release();
        factory->release();
        return result;
    }

    // Returns an object holding the factory's fields, with the class table as an array under
    // "classes".
    juce::var toJson (const FactoryInfo& info)
    {
        juce::Array<juce::var> classes;

        for (const auto& c : info.classes)
        {
            // DynamicObject is reference counted; wrapping the pointer in a var below makes that
            // var its owner.
            auto* object = new juce::DynamicObject();
            object->setProperty ("index", c.index);
            object->setProperty ("category", c.category);
            object->setProperty ("name", c.name);
            object->setProperty ("vendor", c.vendor);
            object->setProperty ("version", c.version);
            object->setProperty ("sdkVersion", c.sdkVersion);
            object->setProperty ("subCategories", c.subCategories);
            object->setProperty ("classId", c.classId);
            object->setProperty ("cardinality", c.cardinality);
            object->setProperty ("classFlags", static_cast<int> (c.classFlags));
            classes.add (juce::var (object));
        }

        auto* factory = new juce::DynamicObject();
        factory->setProperty ("vendor", info.vendor);
        factory->setProperty ("url", info.url);
        factory->setProperty ("email", info.email);
        factory->setProperty ("flags", info.flags);
        factory->setProperty ("classes", classes);
        return juce::var (factory);
    }
}
