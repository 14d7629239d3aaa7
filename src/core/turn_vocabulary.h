// The vocabulary of a turn's metrics (turn_metrics.h): the names its marks and values are recorded under, as
// named constants. Every writer names a mark or value through these, and the allow-list of the turns.jsonl
// record is built from the same lists, so a misspelt name fails to compile instead of silently dropping a
// duration or a value. Each constant's text is its own name (the lists below stringise it): these are the
// journal's keys and never change.
//
// Constants only; any thread.
#pragma once

#include <array>
#include <string_view>

namespace tavik {

// The marks: those the durations are computed from (turn_metrics.cpp, `kTurnDurationRows`), in the order the
// rows first name them, then "metricsWritten", which `TurnMetrics::finish` stamps, and the marks no row
// reads.
#define TAVIK_TURN_MARKS(X)                            \
  X(created)                                           \
  X(startRequested)                                    \
  X(recordingShown)                                    \
  X(contextCollectStart)                               \
  X(contextCollected)                                  \
  X(contextCollectDequeued)                            \
  X(speechStartEntry)                                  \
  X(mediaPauseStart)                                   \
  X(mediaPauseDone)                                    \
  X(speechQueueEnqueued)                               \
  X(speechQueueDequeued)                               \
  X(speechStarted)                                     \
  X(stopRequested)                                     \
  X(processingShown)                                   \
  X(speechStopped)                                     \
  X(tailCaptureStart)                                  \
  X(tailCaptureDone)                                   \
  X(cutoffDrainStart)                                  \
  X(cutoffDrainDone)                                   \
  X(audioStopStart)                                    \
  X(audioStopDone)                                     \
  X(asrFinalizeStart)                                  \
  X(asrFinalizeDone)                                   \
  X(cloudTranscribeStart)                              \
  X(cloudTranscribeDone)                               \
  X(asrRelayFinishStart)                               \
  X(asrRelayFinishComplete)                            \
  X(asrCutoffFlushStart)                               \
  X(asrCutoffFlushDone)                                \
  X(asrRelayFinalEventReceived)                        \
  X(asrRelayFinishSent)                                \
  X(asrRelayDiagFinishReceivedReceived)                \
  X(asrRelayDiagTailSilenceAppendedReceived)           \
  X(asrRelayDiagUpstreamFinishSentReceived)            \
  X(asrRelayDiagUpstreamFirstEventAfterFinishReceived) \
  X(asrRelayDiagFirstTranscriptAfterFinishReceived)    \
  X(llmRequestStart)                                   \
  X(llmRequestDone)                                    \
  X(streamingPreviewStart)                             \
  X(streamingPreviewDone)                              \
  X(streamingTailRefineStart)                          \
  X(streamingTailRefineDone)                           \
  X(refineStart)                                       \
  X(refineDone)                                        \
  X(draftMergeStart)                                   \
  X(draftMergeDone)                                    \
  X(pasteStart)                                        \
  X(pasteDone)                                         \
  X(metricsWritten)                                    \
  X(quickAskFollowUpRequested)                         \
  X(audioInputWeakEnergyStarted)                       \
  X(audioInputWeakEnergyEnded)                         \
  X(audioInputActivityStarted)                         \
  X(audioInputActivityEnded)                           \
  X(quickAskPanelPendingShown)                         \
  X(quickAskPanelShown)                                \
  X(quickAskOnboardingPracticeInserted)                \
  X(quickAskCancelled)                                 \
  X(editContextRefreshStart)                           \
  X(editContextRefreshDone)                            \
  X(pasteContextRefreshStart)                          \
  X(pasteContextRefreshDone)                           \
  X(hotkey)                                            \
  X(micPreparingShown)                                 \
  X(micReadyCuePlayed)                                 \
  X(userStopRequested)                                 \
  X(delayedStopFired)                                  \
  X(silenceAutoStopTriggered)

// The values a turn record keeps.
#define TAVIK_KEPT_TURN_VALUES(X)                                       \
  X(accessibilityTrustedAtPaste)                                        \
  X(app)                                                                \
  X(asrContextPreparedItems)                                            \
  X(asrContextPreparedKey)                                              \
  X(asrCutoffSafetyMs)                                                  \
  X(asrEnhancerEnabled)                                                 \
  X(asrHotwordsContextApp)                                              \
  X(asrHotwordsContextChars)                                            \
  X(asrHotwordsContextSource)                                           \
  X(asrHotwordsPreparedCount)                                           \
  X(asrPCMDelayMs)                                                      \
  X(asrPipelineMode)                                                    \
  X(asrProvider)                                                        \
  X(asrRelayCloudTextAtStop)                                            \
  X(asrRelayCloudTextAtStopChars)                                       \
  X(asrRelayCloudTextAtStopHasNewline)                                  \
  X(asrRelayDiagAudioCatchupCompleteCatchupElapsedMs)                   \
  X(asrRelayDiagAudioCatchupCompleteCatchupMode)                        \
  X(asrRelayDiagAudioCatchupCompleteCatchupSentAudioMs)                 \
  X(asrRelayDiagAudioCatchupCompleteCatchupSpeed)                       \
  X(asrRelayDiagAudioCatchupCompleteCatchupStartPendingAudioMs)         \
  X(asrRelayDiagAudioCatchupCompleteCatchupStartPendingChunks)          \
  X(asrRelayDiagAudioCatchupCompletePendingAudioMs)                     \
  X(asrRelayDiagAudioCatchupStartCatchupMode)                           \
  X(asrRelayDiagAudioCatchupStartCatchupReason)                         \
  X(asrRelayDiagAudioCatchupStartCatchupSpeed)                          \
  X(asrRelayDiagAudioCatchupStartPendingAudioChunks)                    \
  X(asrRelayDiagAudioCatchupStartPendingAudioMs)                        \
  X(asrRelayDiagCloudTextCompleteCloudTextFinalTextChars)               \
  X(asrRelayDiagCloudTextCompleteCloudTextFinalTextHasNewline)          \
  X(asrRelayDiagCloudTextCompleteCloudTextHasNewline)                   \
  X(asrRelayDiagCloudTextCompleteCloudTextModel)                        \
  X(asrRelayDiagCloudTextCompleteCloudTextModelRoute)                   \
  X(asrRelayDiagCloudTextCompleteCloudTextRawResponseChars)             \
  X(asrRelayDiagCloudTextCompleteCloudTextRawResponseHasActualNewline)  \
  X(asrRelayDiagCloudTextCompleteCloudTextRawResponseHasEscapedNewline) \
  X(asrRelayDiagCompleteCatchupSessions)                                \
  X(asrRelayDiagCompletePendingAudioChunks)                             \
  X(asrRelayDiagCompletePendingAudioMs)                                 \
  X(asrRelayDiagFinishDeferredAudioReplayCatchupActive)                 \
  X(asrRelayDiagFinishDeferredAudioReplayCatchupSpeed)                  \
  X(asrRelayDiagFinishDeferredAudioReplayPendingAudioChunks)            \
  X(asrRelayDiagFinishDeferredAudioReplayPendingAudioMs)                \
  X(asrRelayDiagFinishReceivedCatchupActive)                            \
  X(asrRelayDiagFinishReceivedPendingAudioChunks)                       \
  X(asrRelayDiagFinishReceivedPendingAudioMs)                           \
  X(asrRelayDiagLlmRawResultError)                                      \
  X(asrRelayDiagLlmRawResultHttpStatus)                                 \
  X(asrRelayDiagLlmRawResultModel)                                      \
  X(asrRelayDiagLlmRawResultModelRoute)                                 \
  X(asrRelayDiagLlmRawResultParseStatus)                                \
  X(asrRelayDiagLlmRawResultRawResponse)                                \
  X(asrRelayDiagLlmRawResultRawResponseChars)                           \
  X(asrRelayDiagLlmRawResultRawResponseHasActualNewline)                \
  X(asrRelayDiagLlmRawResultRawResponseHasEscapedNewline)               \
  X(asrRelayDiagLlmRawResultRouteTier)                                  \
  X(asrRelayDiagRelayFailedErrorStage)                                  \
  X(asrRelayDiagRelayFailedPendingAudioChunks)                          \
  X(asrRelayDiagRelayFailedPendingAudioMs)                              \
  X(asrRelayDiagRelayFailedReason)                                      \
  X(asrRelayDiagRelayFailedUpstreamConnectAttempts)                     \
  X(asrRelayDiagSessionStartStartConfigAppliedToAsr)                    \
  X(asrRelayDiagSessionStartStartConfigReceived)                        \
  X(asrRelayDiagStartConfigReceivedAppliedToAsr)                        \
  X(asrRelayDiagStartConfigReceivedAsrContextItemsCount)                \
  X(asrRelayDiagStartConfigReceivedSessionStartSent)                    \
  X(asrRelayDiagStartConfigReceivedStartConfigItemsAdded)               \
  X(asrRelayDiagStartConfigReceivedStartConfigItemsReceived)            \
  X(asrRelayDiagStartConfigWaitCompleteAppliedToAsr)                    \
  X(asrRelayDiagStartConfigWaitCompleteReceived)                        \
  X(asrRelayDiagStartConfigWaitCompleteWaitedMs)                        \
  X(asrRelayDiagStartConfigWaitStartedWaitMs)                           \
  X(asrRelayDiagUpstreamConnectAttemptStartConfigReceived)              \
  X(asrRelayDiagUpstreamConnectAttemptUpstreamConnectTrigger)           \
  X(asrRelayDiagUpstreamConnectDeferredEdgeOnlyWarm)                    \
  X(asrRelayDiagUpstreamConnectDeferredUpstreamConnectPolicy)           \
  X(asrRelayDiagUpstreamConnectDeferredUpstreamConnectTrigger)          \
  X(asrRelayDiagUpstreamConnectStartedPendingAudioChunks)               \
  X(asrRelayDiagUpstreamConnectStartedPendingAudioMs)                   \
  X(asrRelayDiagUpstreamConnectStartedStartConfigReceived)              \
  X(asrRelayDiagUpstreamConnectStartedUpstreamConnectDeferredMs)        \
  X(asrRelayDiagUpstreamConnectStartedUpstreamConnectPolicy)            \
  X(asrRelayDiagUpstreamConnectStartedUpstreamConnectTrigger)           \
  X(asrRelayDiagUpstreamPreReadyAudioBacklogPendingAudioChunks)         \
  X(asrRelayDiagUpstreamPreReadyAudioBacklogPendingAudioMs)             \
  X(asrRelayDiagUpstreamReadyCatchupSpeed)                              \
  X(asrRelayDiagUpstreamReadyFinishCatchupSpeed)                        \
  X(asrRelayDiagUpstreamReadyPendingAudioChunks)                        \
  X(asrRelayDiagUpstreamReadyPendingAudioMs)                            \
  X(asrRelayErrorReason)                                                \
  X(asrRelayErrorStage)                                                 \
  X(asrRelayExperimentKey)                                              \
  X(asrRelayOutboundPacketTargetBytes)                                  \
  X(asrRelayOutboundPacketTargetMs)                                     \
  X(asrRelayServerVADExperiment)                                        \
  X(asrRelaySessionMode)                                                \
  X(asrRelayStartConfigItems)                                           \
  X(asrRelayStartConfigSent)                                            \
  X(asrRelayWarmReadyAtStart)                                           \
  X(asrRelayWarmReused)                                                 \
  X(audioArchiveBytes)                                                  \
  X(audioArchiveDurationMs)                                             \
  X(audioEnhancement)                                                   \
  X(audioFrontendMode)                                                  \
  X(audioInputActivityDetected)                                         \
  X(audioInputBufferCount)                                              \
  X(audioInputFirstBufferChannels)                                      \
  X(audioInputFirstBufferFrames)                                        \
  X(audioInputFirstBufferSampleRate)                                    \
  X(audioInputStoppedReason)                                            \
  X(audioInputWeakEnergyDetected)                                       \
  X(audioResampler)                                                     \
  X(browserEditableFocused)                                             \
  X(chunkedASRAudioDurationMs)                                          \
  X(chunkedASRBufferedDurationMs)                                       \
  X(chunkedASRChunkCount)                                               \
  X(chunkedASRChunkMs)                                                  \
  X(chunkedASRCompletedChunks)                                          \
  X(chunkedASREnabled)                                                  \
  X(chunkedASRFailedChunks)                                             \
  X(chunkedASRFailures)                                                 \
  X(chunkedASRFinalizeReason)                                           \
  X(chunkedASRHotwordsCount)                                            \
  X(chunkedASROverlapMs)                                                \
  X(chunkedASRStitchMs)                                                 \
  X(chunkedASRWaitMs)                                                   \
  X(contextApp)                                                         \
  X(contextChars)                                                       \
  X(contextCollectTargetApp)                                            \
  X(contextCollectTargetBundle)                                         \
  X(contextScene)                                                       \
  X(contextSource)                                                      \
  X(conversationContextChars)                                           \
  X(dictionaryContextTerms)                                             \
  X(doubaoNonstreamFinalClientEnabled)                                  \
  X(doubaoNonstreamFinalClientSetting)                                  \
  X(draftMergeApplied)                                                  \
  X(draftMergeDisabled)                                                 \
  X(finalChars)                                                         \
  X(hasPasteTarget)                                                     \
  X(insertMethod)                                                       \
  X(latestStreamingTranscriptChars)                                     \
  X(latestStreamingTranscriptFinalChars)                                \
  X(llmCleanupModelClientSetting)                                       \
  X(llmClientPreparedTextChars)                                         \
  X(llmClientPreparedTextHasNewline)                                    \
  X(llmCloudCleanupModelPreference)                                     \
  X(llmCloudFinalTextChars)                                             \
  X(llmCloudFinalTextHasNewline)                                        \
  X(llmCloudModel)                                                      \
  X(llmCloudModelRawResponseChars)                                      \
  X(llmCloudModelRawResponseHasActualNewline)                           \
  X(llmCloudModelRawResponseHasEscapedNewline)                          \
  X(llmCloudModelRoute)                                                 \
  X(llmCloudPostprocessMs)                                              \
  X(llmCloudRouteTier)                                                  \
  X(llmCloudSemanticStructureRetry)                                     \
  X(llmCloudServerPrepMs)                                               \
  X(llmCloudServerTotalMs)                                              \
  X(llmCloudTimingPresent)                                              \
  X(llmCloudUpstreamReadMs)                                             \
  X(llmCloudUpstreamWaitMs)                                             \
  X(llmDebugClientGuard)                                                \
  X(llmDebugFinalText)                                                  \
  X(llmDebugFinalTextChars)                                             \
  X(llmDebugFinalTextHasNewline)                                        \
  X(llmDebugModel)                                                      \
  X(llmDebugModelRawResponse)                                           \
  X(llmDebugModelRawResponseChars)                                      \
  X(llmDebugModelRawResponseHasActualNewline)                           \
  X(llmDebugModelRawResponseHasEscapedNewline)                          \
  X(llmDebugModelRoute)                                                 \
  X(llmDebugParsedText)                                                 \
  X(llmDebugParsedTextChars)                                            \
  X(llmDebugParsedTextHasNewline)                                       \
  X(llmDebugRouteTier)                                                  \
  X(llmDebugServerGuard)                                                \
  X(llmDebugSystemPromptChars)                                          \
  X(llmDebugTracePresent)                                               \
  X(llmDebugUserPromptChars)                                            \
  X(llmRequired)                                                        \
  X(llmResult)                                                          \
  X(llmTimeoutMs)                                                       \
  X(microphoneApplied)                                                  \
  X(microphoneApplyMode)                                                \
  X(microphoneBuiltIn)                                                  \
  X(microphoneName)                                                     \
  X(microphoneSelection)                                                \
  X(pasteDeliveryConfidence)                                            \
  X(pasteFallback)                                                      \
  X(pasteTargetReason)                                                  \
  X(preparedTextDelivery)                                               \
  X(provider)                                                           \
  X(rawChars)                                                           \
  X(recordingMode)                                                      \
  X(refinePath)                                                         \
  X(refineProfile)                                                      \
  X(selectedTextChars)                                                  \
  X(silenceAutoStopEnabled)                                             \
  X(silenceAutoStopMs)                                                  \
  X(silenceSilentMs)                                                    \
  X(status)                                                             \
  X(streamingPreviewEnabled)                                            \
  X(streamingPreviewSkippedReason)                                      \
  X(streamingPreviewUsed)                                               \
  X(streamingRefineEnabled)                                             \
  X(streamingRefineUsed)                                                \
  X(tailCaptureMs)                                                      \
  X(tailCaptureTargetMs)                                                \
  X(textAfterCursorChars)                                               \
  X(textBeforeCursorChars)                                              \
  X(usedBestConversationContextAgeMs)                                   \
  X(usedBestConversationContextChars)                                   \
  X(visibleContextChars)                                                \
  X(voiceProcessingIO)

// Values a turn records for its own steps (read back while it runs, or shown to developers) that stay out of
// the journal.
#define TAVIK_UNKEPT_TURN_VALUES(X)    \
  X(draftMergeExistingChars)           \
  X(draftMergeNewChars)                \
  X(llmError)                          \
  X(llmProviderAttempt)                \
  X(llmRequiredFailure)                \
  X(llmRoute)                          \
  X(llmSatisfiedByASRRelay)            \
  X(localFastpathHit)                  \
  X(onboardingPracticeContextIncluded) \
  X(quickAskDisplayQuestion)           \
  X(quickAskFollowUpContextChars)      \
  X(quickAskPreviewQuestion)           \
  X(quickAskSearchDecisionMs)          \
  X(quickAskSearchDecisionReason)      \
  X(quickAskSearchDecisionStatus)      \
  X(quickAskSearchMs)                  \
  X(quickAskSearchNeeded)              \
  X(quickAskSearchPlannerMs)           \
  X(quickAskSearchResultCount)         \
  X(quickAskSearchStatus)              \
  X(quickAskStreamAnswerChars)         \
  X(quickAskStreamDeltaCount)          \
  X(quickAskStreamFallback)            \
  X(quickAskStreamFinalReceived)       \
  X(quickAskStreamFirstDeltaMs)        \
  X(quickAskStreamLastDeltaMs)         \
  X(quickAskStreamStatus)              \
  X(quickAskStreamingAnswer)           \
  X(quickAskWebSearchQuery)            \
  X(quickAskWebSearchReason)           \
  X(quickAskWebSearchResultCount)      \
  X(quickAskWebSearchStatus)           \
  X(translationTargetLanguage)         \
  X(translationTargetLanguageName)     \
  X(voiceProcessingIODisabledReason)   \
  X(audioPath)                         \
  X(asrRelayCloudRawTextCharsAtStop)   \
  X(asrRelayCloudRawTextAtStop)        \
  X(explicitEditContextSource)         \
  X(explicitEditContextFieldChars)     \
  X(explicitEditContextSelectedChars)  \
  X(explicitEditMode)                  \
  X(explicitEditTargetScope)           \
  X(explicitEditTargetChars)           \
  X(explicitEditSkipped)               \
  X(explicitEditSkipReason)            \
  X(draftMergeProvider)                \
  X(draftMergeFinalChars)              \
  X(pasteContextFastApp)               \
  X(pasteContextFastReason)            \
  X(pasteContextRefreshApp)            \
  X(pasteContextRefreshReason)         \
  X(pasteContextOriginalAppReason)     \
  X(pasteFocusPoint)                   \
  X(pasteFocusPointSource)             \
  X(quickAskCancelReason)                   \
  X(actualCaptureBeforeUserStopMs)          \
  X(asrRelayCloudTextPayloadPrepared)       \
  X(asrRelayPendingPrewarmCancelledForStart) \
  X(autoStopNoticeMessage)                  \
  X(autoStopNoticeShown)                    \
  X(autoStopNoticeTitle)                    \
  X(autoStopReason)                         \
  X(bestConversationContextChars)           \
  X(bestConversationContextSource)          \
  X(editModeRequested)                      \
  X(editStartContextSource)                 \
  X(editStartFieldChars)                    \
  X(editStartSelectedTextChars)             \
  X(hudScreen)                              \
  X(hudScreenInitial)                       \
  X(inputBadgeAnchor)                       \
  X(micReadyCueAsset)                       \
  X(micReadyCuePlayed)                      \
  X(microphoneNoAudioNoticeShown)           \
  X(microphonePreflightBlocked)             \
  X(microphonePreflightMessage)             \
  X(minimumActualCaptureMs)                 \
  X(quickAskFollowUpContextApplied)         \
  X(quickAskFollowUpConversationChars)      \
  X(quickAskPanelRecording)                 \
  X(stopDelayDuplicateIgnored)              \
  X(stopDelayMs)                            \
  X(stopDelayReason)                        \
  X(stopDelayed)                            \
  X(stopRequestedBeforeSpeechStarted)       \
  X(streamingPreviewDisabledReason)         \
  X(streamingRefineDisabledReason)

// The per-chunk values of the chunked recognition: "chunkedASRChunk", the chunk's number, then one of these.
#define TAVIK_TURN_CHUNK_VALUE_SUFFIXES(X) \
  X(AnalysisStartedAtMs)                   \
  X(ClientMs)                              \
  X(DictionaryTerms)                       \
  X(Error)                                 \
  X(HotwordMode)                           \
  X(Main)                                  \
  X(RecognizeMs)                           \
  X(RecordMs)                              \
  X(ResultChars)                           \
  X(Sent)                                  \
  X(SentDurationMs)                        \
  X(Status)                                \
  X(Tail)                                  \
  X(TotalMs)

#define TAVIK_TURN_NAME_CONSTANT(name) inline constexpr const char* name = #name;
#define TAVIK_TURN_NAME_ENTRY(name) std::string_view(#name),

namespace turn_mark {
TAVIK_TURN_MARKS(TAVIK_TURN_NAME_CONSTANT)
}  // namespace turn_mark

namespace turn_value {
TAVIK_KEPT_TURN_VALUES(TAVIK_TURN_NAME_CONSTANT)
TAVIK_UNKEPT_TURN_VALUES(TAVIK_TURN_NAME_CONSTANT)
// The start of every per-chunk value's name.
inline constexpr const char* chunkedASRChunkPrefix = "chunkedASRChunk";
}  // namespace turn_value

namespace turn_chunk_value {
TAVIK_TURN_CHUNK_VALUE_SUFFIXES(TAVIK_TURN_NAME_CONSTANT)
}  // namespace turn_chunk_value

inline constexpr std::array kTurnMarkNames = {TAVIK_TURN_MARKS(TAVIK_TURN_NAME_ENTRY)};
inline constexpr std::array kKeptTurnValueNames = {TAVIK_KEPT_TURN_VALUES(TAVIK_TURN_NAME_ENTRY)};
inline constexpr std::array kTurnChunkValueSuffixes = {
    TAVIK_TURN_CHUNK_VALUE_SUFFIXES(TAVIK_TURN_NAME_ENTRY)};

#undef TAVIK_TURN_NAME_CONSTANT
#undef TAVIK_TURN_NAME_ENTRY

}  // namespace tavik
