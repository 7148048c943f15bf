// Every id the desktop windows give their controls and the tray menu its
// commands, as one list of (name, value). It holds no code and includes
// nothing, so that besides the enumeration in control_ids.hpp the desktop
// test can preprocess it into its own table and find each control by the
// name the code uses.
#pragma once

#define KORVANE_CONTROL_IDS(X)   \
    /* the compact window */     \
    X(compactStatus, 3001)       \
    X(meshAgents, 3002)          \
    X(counters, 3003)            \
    X(lastRequest, 3004)         \
    X(connect, 3005)             \
    X(openDetails, 3006)         \
    X(icon, 3007)                \
    X(title, 3008)               \
    X(homePresence, 3009)        \
    X(tagline, 3010)             \
    X(approvalsWaiting, 3011)    \
    /* the tray menu */          \
    X(trayOpen, 2001)            \
    X(trayToggle, 2002)          \
    X(trayExit, 2003)            \
    /* the details window */     \
    X(detailsStatus, 1001)       \
    X(agents, 1002)              \
    X(server, 1003)              \
    X(mesh, 1004)                \
    X(pairing, 1005)             \
    X(workDir, 1007)             \
    X(backend, 1008)             \
    X(role, 1009)                \
    X(enrol, 1010)               \
    X(providerLine, 1011)        \
    X(start, 1012)               \
    X(stop, 1013)                \
    X(mock, 1014)                \
    X(requestCounters, 1015)     \
    X(tokenCounters, 1016)       \
    X(identities, 1017)          \
    X(history, 1018)             \
    X(record, 1019)              \
    X(log, 1020)                 \
    X(askAgent, 1021)            \
    X(askFolder, 1022)           \
    X(prompt, 1023)              \
    X(ask, 1024)                 \
    X(answer, 1025)              \
    X(reset, 1026)               \
    X(cancel, 1027)              \
    X(askAgentLabel, 1028)       \
    X(askFolderLabel, 1029)      \
    X(logLabel, 1030)            \
    X(conversationsLabel, 1031)  \
    X(newConversation, 1032)     \
    X(conversations, 1033)       \
    X(conversationHeading, 1034) \
    X(thread, 1035)              \
    X(detailsHome, 1036)         \
    X(resumeProvider, 1037)      \
    X(startWithSystem, 1038)     \
    X(invite, 1039)              \
    X(inviteText, 1040)          \
    X(copyInvite, 1041)          \
    X(trustedClients, 1042)      \
    X(removeClient, 1043)        \
    X(homeCode, 1044)            \
    X(requireTrusted, 1045)      \
    X(clientsState, 1046)        \
    X(pinnedHome, 1047)          \
    X(headerLabel, 1048)         \
    X(serverLabel, 1049)         \
    X(meshLabel, 1050)           \
    X(pairingLabel, 1051)        \
    X(roleLabel, 1052)           \
    X(workDirLabel, 1053)        \
    X(backendLabel, 1054)        \
    X(historyLabel, 1055)        \
    X(codexOutsideGit, 1056)     \
    X(approvalHeading, 1057)     \
    X(approvalBody, 1058)        \
    X(approvalReason, 1059)      \
    X(allow, 1060)               \
    X(deny, 1061)                \
    X(allowConversation, 1062)   \
    X(previousApproval, 1063)    \
    X(nextApproval, 1064)        \
    X(askModeLabel, 1065)        \
    X(askMode, 1066)             \
    X(ceilingLabel, 1067)        \
    X(ceilingChoice, 1068)       \
    X(waitLabel, 1069)           \
    X(waitChoice, 1070)          \
    X(approvalAnswer, 1071)      \
    X(inviteQr, 1072)            \
    X(inviteLink, 1073)          \
    X(copyLink, 1074)            \
    X(transport, 1901)
