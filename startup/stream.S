/* The compressed kernel, placed by the link layout after the messages. The
 * image build assembles this with the stream's directory on the include path. */
	.section .kernel_stream, "a"
	.incbin "kernel.lzma"
