#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** Deletes a plug-in window the way a host's wrapper does: the processor is told
    first (editorBeingDeleted), which JUCE checks in the editor's destructor. */
struct EditorDeleter
{
    void operator() (juce::AudioProcessorEditor* editor) const
    {
        if (editor == nullptr)
            return;

        editor->processor.editorBeingDeleted (editor);
        delete editor;
    }
};

template <typename Editor = juce::AudioProcessorEditor>
using EditorPtr = std::unique_ptr<Editor, EditorDeleter>;
