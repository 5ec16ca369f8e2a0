@ The snapshot record's default page 0, which save states leave out when page 0 equals it.
    .section .rodata.kReferencePage, "a", %progbits
    .balign 4
    .global kReferencePage
kReferencePage:
    .incbin "../data/reference_page.bin"
    .global kReferencePageSize
kReferencePageSize:
    .word 16384
