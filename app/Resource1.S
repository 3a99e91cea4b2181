/* The program's embedded database image, "Resource_1": the bytes of the
   lexicon's single-file database, between the two symbols below. */
        .section .rodata
        .balign 16
        .global orvellan_resource_1_begin
orvellan_resource_1_begin:
        .incbin VLM_RESOURCE_1_FILE
        .global orvellan_resource_1_end
orvellan_resource_1_end:
        .byte 0
        .section .note.GNU-stack,"",@progbits
