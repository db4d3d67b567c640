# qv_ftl(<target> <domain>): embeds en/<domain>.ftl and it/<domain>.ftl of the
# calling folder into <target>. Filled in by the translation registry.
function(qv_ftl target domain)
endfunction()
