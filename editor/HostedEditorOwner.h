#pragma once

// Implemented by the editor that embeds hosted effects' own editors: the
// processor calls it before it destroys a slot's effect, so the embedded
// editor is gone before the effect it shows.
class HostedEditorOwner
{
public:
    virtual ~HostedEditorOwner() = default;
    virtual void releaseHostedEditor (int slotId) = 0;
};
