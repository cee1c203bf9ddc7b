# Run after JUCE's manifest helper writes the LV2 bundle's Turtle files:
#   cmake -DBUNDLE=<Tesk.lv2> -P cmake/Lv2Turtle.cmake
# Mends what a host would otherwise show a user wrongly. Every edit must find
# its text, so a JUCE update that changes the files fails the build instead of
# silently shipping them unmended.
#   - class: a gate (lv2:GatePlugin, under Dynamics), not a bare "Plugin";
#   - maintainer: the empty e-mail (an empty IRI that resolves to dsp.ttl itself) goes;
#   - Output is in decibels, so hosts print "dB" beside it (the property and its port);
#   - manifest: the one nameless "preset" JUCE writes for the single default program goes;
#   - only urid:map is required: the wrapper starts without options and without
#     bufsz:boundedBlockLength (cmake/Lv2Client.cmake), so hosts that check the
#     required features (lilv's) do not turn it away.
foreach(name dsp manifest)
    file(READ "${BUNDLE}/${name}.ttl" ${name})
endforeach()

include("${CMAKE_CURRENT_LIST_DIR}/RequiredEdit.cmake")
function(tesk_replace variable from to)
    tesk_required_replace(${variable} "${from}" "${to}" "Lv2Turtle: ${variable}.ttl")
    set(${variable} "${${variable}}" PARENT_SCOPE)
endfunction()

tesk_replace(dsp "\ta lv2:Plugin ;\n\tdoap:name" "\ta lv2:Plugin , lv2:GatePlugin ;\n\tdoap:name")
tesk_replace(dsp "\t\tfoaf:mbox <> ;\n" "")
tesk_replace(dsp "\tlv2:optionalFeature\n\t\tlv2:hardRTCapable ;\n"
                 "\tlv2:optionalFeature\n\t\tlv2:hardRTCapable ,\n\t\topts:options ,\n\t\tbufs:boundedBlockLength ;\n")
tesk_replace(dsp "\tlv2:requiredFeature\n\t\turid:map ,\n\t\topts:options ,\n\t\tbufs:boundedBlockLength ;\n"
                 "\tlv2:requiredFeature\n\t\turid:map ;\n")
tesk_replace(dsp "\trdfs:label \"Output\" ;\n\trdfs:range atom:Float ;\n"
                 "\trdfs:label \"Output\" ;\n\trdfs:range atom:Float ;\n\tunits:unit units:db ;\n")
tesk_replace(dsp "\t\tlv2:symbol \"gain\" ;\n\t\tlv2:name \"Output\" ;\n"
                 "\t\tlv2:symbol \"gain\" ;\n\t\tlv2:name \"Output\" ;\n\t\tunits:unit units:db ;\n")

string(REGEX MATCH "\n<[^>\n]*:preset1>\n[^\n]*\n[^\n]*\n\trdfs:label \"\" ;\n[^\n]*\n" preset "${manifest}")
if(NOT preset)
    message(FATAL_ERROR "Lv2Turtle: manifest.ttl no longer lists the nameless default program")
endif()
tesk_replace(manifest "${preset}" "")

foreach(name dsp manifest)
    file(WRITE "${BUNDLE}/${name}.ttl" "${${name}}")
endforeach()
